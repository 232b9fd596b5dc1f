#pragma once
#include <cstdint>
#include <vector>

#include "core/retrieval/DocumentFilter.hpp"
#include "core/retrieval/methods/ListedScores.hpp"
#include "core/retrieval/TopK.hpp"

namespace lexoran::core {

// The first n documents that `allowed` lets through, in ranking order, for the last query scored
// into `scores`; fewer when fewer are allowed. `allowed` must have passed check() against the
// scores' document count.
void rank_allowed(const ListedScores& scores, const DocumentFilter& allowed, std::size_t n, std::vector<Ranked>& out);

// One row of a search result: the ranked entries, then NaN scores and index -1 up to n.
void write_ranked_row(const std::vector<Ranked>& ranked, std::size_t n, double* scores, std::int64_t* indices) noexcept;

}  // namespace lexoran::core
