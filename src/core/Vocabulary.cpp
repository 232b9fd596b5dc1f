/*
 * Gives distinct terms the ids 0, 1, 2 and so on in order of first appearance, and finds them
 * again through a hash table with linear probing. Term bytes lie end to end in one buffer; the
 * slots hold only ids, and the stored hash is compared before the bytes. The table stays at most
 * half full, so a probe always ends at a match or an empty slot.
 */
#include "core/Vocabulary.hpp"

#include <cstring>
#include <stdexcept>

#include "core/Hash.hpp"

namespace lexoran::core {

std::size_t Vocabulary::slot_of(std::string_view term, std::uint64_t hash) const noexcept {
    // Masking works as a modulo because the slot count is a power of two: 64, then doubled.
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hash & mask;
    while (true) {
        const TermId id = slots_[slot];
        if (id == kNoTerm) return slot;
        if (hashes_[id] == hash && this->term(id) == term) return slot;
        slot = (slot + 1) & mask;
    }
}

TermId Vocabulary::find(std::string_view term) const noexcept {
    if (slots_.empty()) return kNoTerm;
    return slots_[slot_of(term, hash_bytes(term))];
}

TermId Vocabulary::intern(std::string_view term) {
    // Growing moves the slots, so it comes before the probe: the 33rd term gives 66 > 64 and
    // doubles the table to 128.
    if ((size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hash_bytes(term);
    const std::size_t slot = slot_of(term, hash);
    if (slots_[slot] != kNoTerm) return slots_[slot];
    if (size() >= kNoTerm) throw std::length_error("vocabulary exceeds 4294967295 terms");
    const auto id = static_cast<TermId>(size());
    bytes_.insert(bytes_.end(), term.begin(), term.end());
    starts_.push_back(bytes_.size());
    hashes_.push_back(hash);
    slots_[slot] = id;
    return id;
}

void Vocabulary::grow() {
    std::vector<TermId> fresh(slots_.empty() ? 64 : slots_.size() * 2, kNoTerm);
    slots_.swap(fresh);
    const std::size_t mask = slots_.size() - 1;
    for (TermId id = 0; id < size(); ++id) {
        // The ids stand for distinct terms, so their stored hashes place them without comparing
        // bytes.
        std::size_t slot = hashes_[id] & mask;
        while (slots_[slot] != kNoTerm) slot = (slot + 1) & mask;
        slots_[slot] = id;
    }
}

void Vocabulary::clear() noexcept {
    bytes_.clear();
    starts_.assign(1, 0);
    hashes_.clear();
    slots_.clear();
}

void Vocabulary::reserve(std::size_t terms, std::size_t bytes) {
    bytes_.reserve(bytes);
    starts_.reserve(terms + 1);
    hashes_.reserve(terms);
}

}  // namespace lexoran::core
