#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "core/retrieval/TopK.hpp"

namespace lexoran::core {

// Ascending keys for descending scores; -0.0 and 0.0 tie, as the ranking order has them.
inline std::uint64_t rank_key(double score) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(score == 0.0 ? 0.0 : score);
    const std::uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    return ~ascending;
}

// Stable passes of 8 bits, least significant first, over the digits where `varying` has bits:
// linear and free of data-dependent branches. Returns the buffer that holds the result.
inline Ranked* radix_passes(Ranked* from, Ranked* to, std::size_t count, std::uint64_t varying) {
    for (unsigned shift = 0; shift < 64; shift += 8) {
        if (((varying >> shift) & 0xFF) == 0) continue;
        std::array<std::uint32_t, 256> start{};
        for (std::size_t i = 0; i < count; ++i) ++start[(rank_key(from[i].score) >> shift) & 0xFF];
        std::uint32_t at = 0;
        for (std::uint32_t& slot : start) {
            const std::uint32_t here = slot;
            slot = at;
            at += here;
        }
        for (std::size_t i = 0; i < count; ++i) to[start[(rank_key(from[i].score) >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    return from;
}

// Stable insertion sort by key: for the few entries one digit leaves together.
inline void insertion_rank(Ranked* data, std::size_t count) {
    for (std::size_t i = 1; i < count; ++i) {
        const Ranked entry = data[i];
        const std::uint64_t key = rank_key(entry.score);
        std::size_t j = i;
        for (; j > 0 && rank_key(data[j - 1].score) > key; --j) data[j] = data[j - 1];
        data[j] = entry;
    }
}

// Sorts data[0, count) by key, stably, with `buffer` (as long) as working memory: a stable pass
// on the highest bits in which these keys differ, about two digits an entry, then the same within
// each digit that holds more than a few, `levels` deep; passes over every digit below that.
inline void rank_by_digits(Ranked* data, Ranked* buffer, std::size_t count, int levels) {
    constexpr std::size_t kInsertionMost = 16;
    if (count <= kInsertionMost) {
        insertion_rank(data, count);
        return;
    }
    std::uint64_t all_ones = ~std::uint64_t{0};
    std::uint64_t any_ones = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t k = rank_key(data[i].score);
        all_ones &= k;
        any_ones |= k;
    }
    const std::uint64_t varying = all_ones ^ any_ones;  // bits every key shares need no pass
    if (varying == 0) return;                          // one score: the order they came in stays
    if (levels == 0) {
        const Ranked* done = radix_passes(data, buffer, count, varying);
        if (done != data) std::copy(done, done + count, data);
        return;
    }
    constexpr int kMostDigitBits = 11;
    const int top = static_cast<int>(std::bit_width(varying));
    const int width = std::min(top, std::clamp(static_cast<int>(std::bit_width(count)) + 1, 4, kMostDigitBits));
    const int shift = top - width;
    const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
    std::array<std::uint32_t, std::size_t{1} << kMostDigitBits> end;
    std::fill_n(end.begin(), mask + 1, 0u);
    for (std::size_t i = 0; i < count; ++i) ++end[(rank_key(data[i].score) >> shift) & mask];
    std::uint32_t at = 0;
    for (std::size_t digit = 0; digit <= mask; ++digit) {
        const std::uint32_t here = end[digit];
        end[digit] = at;
        at += here;
    }
    for (std::size_t i = 0; i < count; ++i) buffer[end[(rank_key(data[i].score) >> shift) & mask]++] = data[i];
    std::copy(buffer, buffer + count, data);
    if (shift == 0) return;  // the digit was the rest of the key
    std::uint32_t begin = 0;
    for (std::size_t digit = 0; digit <= mask; ++digit) {
        if (end[digit] - begin > 1) rank_by_digits(data + begin, buffer + begin, end[digit] - begin, levels - 1);
        begin = end[digit];
    }
}

// Sorts `entries` into ranking order when every score is a number and the entries come in
// ascending document order: a stable sort on the scores alone keeps tied documents in that
// order. By digits from the highest: where a comparison sort of a thousand entries mispredicts
// about half of its comparisons, a digit or two leave each entry nearly in place.
// `scratch` is working memory.
inline void radix_rank_numbers(std::span<Ranked> entries, std::vector<Ranked>& scratch) {
    if (scratch.size() < entries.size()) scratch.resize(entries.size());
    rank_by_digits(entries.data(), scratch.data(), entries.size(), 3);
}

// The first n of `kept` (n <= its size; every score a number, in ascending document order) into
// `out`, in ranking order: the whole of them sorted by digits while they are at most
// kRadixPerWanted per document wanted; beyond, ties at the least score are set aside first, then
// the first n selected before they are sorted.
inline constexpr std::size_t kRadixPerWanted = 4;
inline void rank_first(std::span<Ranked> kept, std::size_t n, std::vector<Ranked>& scratch, std::vector<Ranked>& out) {
    if (kept.size() > kRadixPerWanted * n) {
        // Often most of them tie at the least score (documents with no word of the query). Then
        // the ones above it are ranked, and the first ties by document order follow.
        double least = kept[0].score;
        for (const Ranked& entry : kept) least = std::min(least, entry.score);
        // The first n ties in document order are at most what is needed of them.
        out.clear();
        std::size_t above = 0;
        for (const Ranked& entry : kept) {
            if (entry.score > least)
                kept[above++] = entry;
            else if (out.size() < n)
                out.push_back(entry);
        }
        kept = kept.first(above);
        if (above < n) {
            out.resize(n - above);
            radix_rank_numbers(kept, scratch);
            out.insert(out.begin(), kept.begin(), kept.end());
            return;
        }
        // n of them are above the least: no tie at it is among the first n.
    }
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
