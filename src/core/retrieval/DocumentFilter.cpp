/*
 * Builds compact sets of allowed documents from masks or index lists, validates them against the
 * document count and steps through them. The factories choose between a list and bits, and record
 * beside them the mask length or extreme indices that check compares later. Input they cannot hold
 * in 32 bits leaves only those recorded facts, so check has to come before any reading.
 * QueryFilters applies the same check across a batch.
 */
#include "core/retrieval/DocumentFilter.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace lexoran::core {

namespace {

// A list of 4-byte indices costs 32 bits per allowed document, bits cost one per document: the
// list is kept while it is the smaller of the two.
bool list_is_smaller(std::size_t allowed, std::size_t documents) noexcept { return allowed < documents / 32; }

}  // namespace

// Rounds up to whole 64-bit words, all clear: 65 documents take two words.
void DocumentFilter::set_bits(std::size_t length) {
    bit_length_ = length;
    bits_.assign((length + 63) / 64, 0);
}

DocumentFilter DocumentFilter::from_mask(std::span<const std::uint8_t> mask) {
    DocumentFilter filter;
    filter.from_mask_ = true;
    filter.mask_length_ = mask.size();
    std::size_t allowed = 0;
    for (const std::uint8_t flag : mask) allowed += flag != 0;
    filter.allowed_count_ = allowed;
    // A mask longer than 2^32 fails check(), since documents are 32-bit; keep nothing of it.
    if (mask.size() > std::numeric_limits<std::uint32_t>::max()) return filter;
    // For 3200 documents the list is chosen below 100 allowed ones. Under 32 documents the
    // threshold is 0, so bits are always used.
    if (list_is_smaller(allowed, mask.size())) {
        filter.list_.reserve(allowed);
        for (std::size_t doc = 0; doc < mask.size(); ++doc)
            if (mask[doc] != 0) filter.list_.push_back(static_cast<std::uint32_t>(doc));
        return filter;
    }
    filter.set_bits(mask.size());
    // Writes each flag without a branch; document 70 lands in bit 6 of word 1.
    for (std::size_t doc = 0; doc < mask.size(); ++doc)
        filter.bits_[doc >> 6] |= static_cast<std::uint64_t>(mask[doc] != 0) << (doc & 63);
    return filter;
}

// The input may come in any order: it is sorted and deduplicated here, so its two ends are the
// extremes that check needs.
template <class Index>
DocumentFilter DocumentFilter::from_sorted_indices(std::vector<Index> indices) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    DocumentFilter filter;
    filter.allowed_count_ = indices.size();
    // An empty list allows nothing and stays in the list form, with no extremes recorded.
    if (indices.empty()) return filter;
    if constexpr (std::is_signed_v<Index>) {
        filter.has_negative_ = indices.front() < 0;
        filter.lowest_ = indices.front();
    }
    // A negative last element means that all are negative; 0 stands in because the cast would wrap
    // to a huge value.
    filter.highest_ = indices.back() < 0 ? 0 : static_cast<std::uint64_t>(indices.back());
    // Anything past 32 bits fails check(): keep nothing of such a list.
    if (filter.has_negative_ || filter.highest_ > std::numeric_limits<std::uint32_t>::max()) return filter;
    // The document count is not known yet, so the highest index plus one takes its place in the
    // size comparison. Adding one cannot overflow after the 32-bit test above.
    const std::size_t span = static_cast<std::size_t>(filter.highest_) + 1;
    if (list_is_smaller(indices.size(), span)) {
        filter.list_.assign(indices.begin(), indices.end());
        return filter;
    }
    filter.set_bits(span);
    for (const Index doc : indices) {
        const auto d = static_cast<std::size_t>(doc);
        filter.bits_[d >> 6] |= std::uint64_t{1} << (d & 63);
    }
    return filter;
}

DocumentFilter DocumentFilter::from_indices(std::span<const std::int64_t> indices) {
    return from_sorted_indices(std::vector<std::int64_t>(indices.begin(), indices.end()));
}

DocumentFilter DocumentFilter::from_indices(std::span<const std::uint64_t> indices) {
    return from_sorted_indices(std::vector<std::uint64_t>(indices.begin(), indices.end()));
}

void DocumentFilter::check(std::size_t doc_count, const std::string& owner) const {
    if (from_mask_) {
        if (mask_length_ != doc_count)
            throw std::invalid_argument(owner + ": the mask's length is " + std::to_string(mask_length_) +
                                        "; it must be the document count (" + std::to_string(doc_count) + ")");
        return;
    }
    // Without this, the default highest_ of 0 would be reported as out of range when there are no
    // documents.
    if (allowed_count_ == 0) return;
    const auto out_of_range = [&](const std::string& index) {
        return std::out_of_range(owner + ": index " + index + " is out of range for " + std::to_string(doc_count) +
                                 " documents");
    };
    // The negative end is reported first: {-3, 99} against 10 documents names -3.
    if (has_negative_) throw out_of_range(std::to_string(lowest_));
    if (highest_ >= doc_count) throw out_of_range(std::to_string(highest_));
}

std::size_t DocumentFilter::next_allowed(std::size_t from) const noexcept {
    if (from >= bit_length_) return bit_length_;
    std::size_t word = from >> 6;
    // Clears the bits below `from` in its word: from 70 keeps bits 6 and up of word 1. Later words
    // are read whole.
    std::uint64_t bits = bits_[word] & (~std::uint64_t{0} << (from & 63));
    while (bits == 0) {
        if (++word == bits_.size()) return bit_length_;
        bits = bits_[word];
    }
    // `bits` is nonzero here, and bits past bit_length_ are never set, so the result is a real
    // document.
    return (word << 6) + static_cast<std::size_t>(std::countr_zero(bits));
}

void QueryFilters::check(std::size_t doc_count, std::size_t query_count) const {
    if (per_query && filters.size() != query_count)
        throw std::invalid_argument("subset gives " + std::to_string(filters.size()) + " per-query subsets for " +
                                    std::to_string(query_count) + " queries; it needs one per query");
    // A shared filter is checked once whatever the query count, and an empty set checks nothing.
    for (std::size_t q = 0; q < filters.size(); ++q)
        filters[q].check(doc_count, per_query ? "subset of query " + std::to_string(q) : std::string("subset"));
}

}  // namespace lexoran::core
