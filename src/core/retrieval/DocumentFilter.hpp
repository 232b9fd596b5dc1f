#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lexoran::core {

// The documents a query may return. Made from a mask (one flag per document) or from document
// indices (any order; repeats count once) before the document count is known, so it is checked
// against the count before use. Held as a sorted list when that is small, else one bit per
// document.
class DocumentFilter {
public:
    static DocumentFilter from_mask(std::span<const std::uint8_t> mask);
    static DocumentFilter from_indices(std::span<const std::int64_t> indices);
    static DocumentFilter from_indices(std::span<const std::uint64_t> indices);

    // Raises std::invalid_argument for a mask whose length is not doc_count and std::out_of_range
    // for an index outside [0, doc_count); the message starts with `owner` (what the filter is).
    void check(std::size_t doc_count, const std::string& owner) const;

    // The remaining members assume a filter that passed check().
    std::size_t allowed_count() const noexcept { return allowed_count_; }
    // The list form: every allowed document, ascending. Empty in the bit form.
    bool is_list() const noexcept { return bits_.empty() && bit_length_ == 0; }
    std::span<const std::uint32_t> list() const noexcept { return list_; }
    bool allows(std::uint32_t doc) const noexcept {
        return doc < bit_length_ && ((bits_[doc >> 6] >> (doc & 63)) & 1u) != 0;
    }
    // The bit form: the first allowed document at or after `from`, or none (bit_length()).
    std::size_t next_allowed(std::size_t from) const noexcept;
    std::size_t bit_length() const noexcept { return bit_length_; }

private:
    template <class Index>
    static DocumentFilter from_sorted_indices(std::vector<Index> indices);
    void set_bits(std::size_t length);

    std::vector<std::uint32_t> list_;
    std::vector<std::uint64_t> bits_;
    std::size_t bit_length_ = 0;  // documents the bits cover (bits past it are clear)
    std::size_t allowed_count_ = 0;
    // What check() tests: a mask's length, or the extreme indices given.
    bool from_mask_ = false;
    std::size_t mask_length_ = 0;
    bool has_negative_ = false;
    std::int64_t lowest_ = 0;
    std::uint64_t highest_ = 0;
};

// What each query of a batch may return: no filter, one filter for every query, or one per query.
struct QueryFilters {
    std::vector<DocumentFilter> filters;
    bool per_query = false;

    bool empty() const noexcept { return filters.empty(); }
    const DocumentFilter& of(std::size_t query) const noexcept { return filters[per_query ? query : 0]; }
    // Every filter against the document count (a per-query filter's message names its query), and
    // one filter per query when they are per query (std::invalid_argument).
    void check(std::size_t doc_count, std::size_t query_count) const;
};

}  // namespace lexoran::core
