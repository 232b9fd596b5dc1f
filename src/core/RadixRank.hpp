#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "core/TopK.hpp"

namespace lexoran::core {

// Sorts `entries` into ranking order when every score is a number and the entries come in
// ascending document order: a stable radix sort on the scores alone keeps tied documents in that
// order. Linear and free of data-dependent branches, where a comparison sort of a thousand
// entries mispredicts about half of its comparisons. `scratch` is working memory.
inline void radix_rank_numbers(std::span<Ranked> entries, std::vector<Ranked>& scratch) {
    const std::size_t count = entries.size();
    if (count < 2) return;
    // Ascending keys for descending scores; -0.0 and 0.0 tie, as the ranking order has them.
    const auto key = [](double score) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(score == 0.0 ? 0.0 : score);
        const std::uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
        return ~ascending;
    };
    std::uint64_t all_ones = ~std::uint64_t{0};
    std::uint64_t any_ones = 0;
    for (const Ranked& entry : entries) {
        const std::uint64_t k = key(entry.score);
        all_ones &= k;
        any_ones |= k;
    }
    const std::uint64_t varying = all_ones ^ any_ones;  // digits every key shares need no pass
    if (scratch.size() < count) scratch.resize(count);
    Ranked* from = entries.data();
    Ranked* to = scratch.data();
    for (unsigned shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 0xFF) == 0) continue;
        std::array<std::uint32_t, 256> start{};
        for (std::size_t i = 0; i < count; ++i) ++start[(key(from[i].score) >> shift) & 0xFF];
        std::uint32_t at = 0;
        for (std::uint32_t& slot : start) {
            const std::uint32_t here = slot;
            slot = at;
            at += here;
        }
        for (std::size_t i = 0; i < count; ++i) to[start[(key(from[i].score) >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != entries.data()) std::copy(from, from + count, entries.data());
}

// The first n of `kept` (n <= its size; every score a number, in ascending document order) into
// `out`, in ranking order: the whole of them sorted by radix while they are at most
// kRadixPerWanted per document wanted; beyond, the first n selected before they are sorted.
inline constexpr std::size_t kRadixPerWanted = 4;
inline void rank_first(std::span<Ranked> kept, std::size_t n, std::vector<Ranked>& scratch, std::vector<Ranked>& out) {
    const auto nth = kept.begin() + static_cast<std::ptrdiff_t>(n);
    if (kept.size() <= kRadixPerWanted * n) {
        radix_rank_numbers(kept, scratch);
    } else {
        std::nth_element(kept.begin(), nth - 1, kept.end(), ranks_before);
        std::sort(kept.begin(), nth, ranks_before);
    }
    out.assign(kept.begin(), nth);
}

}  // namespace lexoran::core
