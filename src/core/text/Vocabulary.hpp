#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lexoran::core {

using TermId = std::uint32_t;
inline constexpr TermId kNoTerm = 0xFFFFFFFFu;

// Interns term byte strings to dense ids (0, 1, 2, ... in order of first insertion).
// The bytes of every term live once, in one arena.
class Vocabulary {
public:
    std::size_t size() const noexcept { return starts_.size() - 1; }
    bool empty() const noexcept { return starts_.size() == 1; }

    TermId find(std::string_view term) const noexcept;
    TermId intern(std::string_view term);
    // Interns terms that should all be new (a saved vocabulary): term i is bytes[ends[i-1],
    // ends[i]). Returns the index of the first that repeats a term already held (the vocabulary
    // then holds the terms before it), or ends.size(). The caller has checked that ends ascend
    // within bytes.
    std::size_t intern_new(std::span<const char> bytes, std::span<const std::uint64_t> ends);

    // Valid until the next intern().
    std::string_view term(TermId id) const noexcept {
        return {bytes_.data() + starts_[id], static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }

    void clear() noexcept;
    // Room for `terms` terms in all (and `bytes` bytes of them).
    void reserve(std::size_t terms, std::size_t bytes);
    // Gives back the room that growing left: for a vocabulary that is now mostly looked up (a
    // model's, once built), its arrays at their size and the table at most three quarters full.
    // The next intern() grows it again.
    void shrink_to_fit();

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    static std::uint64_t slot_value(TermId id, std::uint64_t hash) noexcept { return (hash & ~0xFFFFFFFFull) | id; }

    std::size_t slot_of(std::string_view term, std::uint64_t hash) const noexcept;
    // Adds a term that is not held at `slot`, the empty slot slot_of found for it.
    TermId insert(std::size_t slot, std::string_view term, std::uint64_t hash);
    void grow();
    void rehash(std::size_t slot_count);

    std::vector<char> bytes_;
    std::vector<std::uint64_t> starts_{0};  // term i occupies [starts_[i], starts_[i + 1])
    // Open addressing, power-of-two size; a slot holds the id in its low half and the high half
    // of the term's hash, so that most mismatches are settled without touching the term.
    std::vector<std::uint64_t> slots_;
    // The hash key, drawn when the table is first made (ids, and so every shown order, do not
    // depend on it).
    std::uint64_t key_ = 0;
};

}  // namespace lexoran::core
