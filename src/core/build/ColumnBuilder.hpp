#pragma once
#include <cstdint>
#include <span>

#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// A term's column from its postings: weight(count, doc) where the term occurs, the family's
// profile elsewhere.
template <class Weight>
WeightColumn column_from_postings(const FamilyRef& family, std::span<const std::uint32_t> docs,
                                  std::span<const std::uint32_t> counts, Weight&& weight) {
    WeightColumn column(family);
    column.reserve(docs.size());
    ProfileCursor cursor(*family->base);
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const std::uint32_t doc = docs[i];
        column.push(doc, weight(static_cast<double>(counts[i]), doc), cursor.at(doc));
    }
    column.finish();
    return column;
}

}  // namespace lexoran::core
