/*
 * Numbers distinct byte strings 0, 1, 2 and so on in order of insertion, and finds them again
 * through a hash table with linear probing. Term bytes lie end to end in bytes_ with their
 * boundaries in starts_, while a used slot packs a term's id with the upper half of its hash.
 * intern and intern_new make room first, then locate a slot with slot_of and fill it with insert.
 * Slot positions depend on the random key_, but ids do not.
 */
#include "core/text/Vocabulary.hpp"

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>

#ifdef __linux__
#include <sys/random.h>
#endif

#include "core/util/Hash.hpp"

namespace lexoran::core {

namespace {

std::uint64_t random_key() {
#ifdef __linux__
    // One system call: setting up a std::random_device costs several times the tokenizing of a
    // short query, and every query batch makes a vocabulary.
    std::uint64_t key = 0;
    // GRND_NONBLOCK makes the call fail rather than wait while the system's entropy pool is not
    // ready; a failed or short read falls through to std::random_device.
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) return key;
#endif
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
}

}  // namespace

// Returns the slot holding `term`, or the empty one where it belongs. Needs a power-of-two table
// with at least one empty slot, or the mask is wrong or the loop endless.
std::size_t Vocabulary::slot_of(std::string_view term, std::uint64_t hash) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t tag = hash & ~0xFFFFFFFFull;
    std::size_t slot = hash & mask;
    while (true) {
        const std::uint64_t value = slots_[slot];
        if (value == kEmpty) return slot;
        // The low hash bits chose the slot, so comparing the upper 32 first rules out most other
        // terms without reading their bytes.
        if ((value & ~0xFFFFFFFFull) == tag && this->term(static_cast<TermId>(value)) == term) return slot;
        slot = (slot + 1) & mask;
    }
}

TermId Vocabulary::find(std::string_view term) const noexcept {
    if (slots_.empty()) return kNoTerm;
    const std::uint64_t value = slots_[slot_of(term, hash_bytes(term, key_))];
    return value == kEmpty ? kNoTerm : static_cast<TermId>(value);
}

TermId Vocabulary::intern(std::string_view term) {
    // Keeps the table at most half full: with 64 slots, the call made while 32 terms are held
    // doubles it. This must precede hashing, since the first growth draws key_.
    if ((size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hash_bytes(term, key_);
    const std::size_t slot = slot_of(term, hash);
    if (slots_[slot] != kEmpty) return static_cast<TermId>(slots_[slot]);
    if (size() >= kNoTerm) throw std::length_error("vocabulary exceeds 4294967295 terms");
    return insert(slot, term, hash);
}

TermId Vocabulary::insert(std::size_t slot, std::string_view term, std::uint64_t hash) {
    const auto id = static_cast<TermId>(size());
    bytes_.insert(bytes_.end(), term.begin(), term.end());
    starts_.push_back(bytes_.size());
    slots_[slot] = slot_value(id, hash);
    return id;
}

// Expects terms that are all new and returns ends.size() if so. Otherwise it returns the index of
// the first one already held or repeated, leaving those before it interned.
std::size_t Vocabulary::intern_new(std::span<const char> bytes, std::span<const std::uint64_t> ends) {
    if (ends.size() > kNoTerm - size()) throw std::length_error("vocabulary exceeds 4294967295 terms");
    // insert never grows the table, and `mask` below stays valid only because all slots exist from
    // here on.
    reserve(size() + ends.size(), bytes_.size() + bytes.size());
    // In batches: hash them all, ask for their slots, then insert, so that the slots' cache
    // misses overlap instead of coming one after another.
    constexpr std::size_t kBatch = 16;
    std::uint64_t hashes[kBatch];
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t first = 0; first < ends.size(); first += kBatch) {
        const std::size_t count = std::min(kBatch, ends.size() - first);
        const auto term_at = [&](std::size_t i) {
            const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
            return std::string_view(bytes.data() + begin, ends[i] - begin);
        };
        for (std::size_t j = 0; j < count; ++j) {
            hashes[j] = hash_bytes(term_at(first + j), key_);
            __builtin_prefetch(&slots_[hashes[j] & mask]);
        }
        for (std::size_t j = 0; j < count; ++j) {
            const std::string_view term = term_at(first + j);
            const std::size_t slot = slot_of(term, hashes[j]);
            if (slots_[slot] != kEmpty) return first + j;
            insert(slot, term, hashes[j]);
        }
    }
    return ends.size();
}

void Vocabulary::grow() { rehash(slots_.empty() ? 64 : slots_.size() * 2); }

void Vocabulary::rehash(std::size_t slot_count) {
    // Drawn only while no terms are held, so a cleared vocabulary gets a new key on its next use.
    if (slots_.empty() && empty()) key_ = random_key();
    std::vector<std::uint64_t> fresh(slot_count, kEmpty);
    slots_.swap(fresh);
    const std::size_t mask = slots_.size() - 1;
    // Hashes are not kept (8 bytes a term): hashing the terms again costs about as much as the
    // growth itself.
    for (TermId id = 0; id < size(); ++id) {
        const std::uint64_t hash = hash_bytes(term(id), key_);
        std::size_t slot = hash & mask;
        while (slots_[slot] != kEmpty) slot = (slot + 1) & mask;
        slots_[slot] = slot_value(id, hash);
    }
}

// Packs tighter than intern does, up to three quarters full: 47 terms fit 64 slots, 48 need 128. A
// later intern may therefore double the table again.
void Vocabulary::shrink_to_fit() {
    bytes_.shrink_to_fit();
    starts_.shrink_to_fit();
    std::size_t slot_count = 64;
    while (slot_count * 3 < (size() + 1) * 4) slot_count *= 2;
    if (slot_count < slots_.size()) rehash(slot_count);
}

void Vocabulary::clear() noexcept {
    bytes_.clear();
    starts_.assign(1, 0);
    slots_.clear();
}

// Both arguments are totals, not additions: 100 terms need 202 slots, hence 256.
void Vocabulary::reserve(std::size_t terms, std::size_t bytes) {
    bytes_.reserve(bytes);
    starts_.reserve(terms + 1);
    // Slots for them all at once, so that interning them never regrows the table.
    std::size_t slot_count = slots_.empty() ? 64 : slots_.size();
    while (slot_count < (terms + 1) * 2) slot_count *= 2;
    if (slot_count > slots_.size()) rehash(slot_count);
}

}  // namespace lexoran::core
