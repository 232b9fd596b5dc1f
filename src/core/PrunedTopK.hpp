#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/ScoreKernel.hpp"
#include "core/TopK.hpp"

namespace lexoran::core {

// Exact top-n for queries whose every contribution is a non-negative number and whose unlisted
// documents all score 0: documents are visited in ascending order over the lists that can still
// reach the current n-th score (MaxScore), and every visited document gets its score exactly as
// the dense evaluation forms it (tokens in query order). Returns false, doing nothing, for
// queries it does not apply to.
class PrunedTopK {
public:
    bool select(std::span<const QueryTerm> terms, std::size_t doc_count, std::size_t n, std::vector<Ranked>& out);

private:
    struct Term {
        const WeightColumn* column;
        double idf;
        double bound;       // largest product value × idf over the listed documents
        std::size_t cursor;  // position in the column's lists
    };
    std::vector<Term> terms_;               // distinct terms, ascending bound
    std::vector<std::uint32_t> token_term_;  // query token -> index into terms_
    std::vector<double> prefix_bound_;       // prefix_bound_[i]: score bound of a document listed by terms_[0..i) only
    std::vector<Ranked> heap_;
};

}  // namespace lexoran::core
