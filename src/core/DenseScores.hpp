#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/ScoreKernel.hpp"
#include "core/TopK.hpp"

namespace lexoran::core {

// Scores of one query for every document in a plain array, token by token in query order:
// the fastest exhaustive evaluation when the query's lists cover much of the corpus.
class DenseScores {
public:
    explicit DenseScores(std::size_t doc_count) : scores_(doc_count) {}

    // Every column must hold at least doc_count entries.
    void score(std::span<const QueryTerm> terms);
    // The first n documents in ranking order (n <= doc_count).
    void select_top(std::size_t n, std::vector<Ranked>& out) const;

private:
    std::vector<double> scores_;
};

}  // namespace lexoran::core
