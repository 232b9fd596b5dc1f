#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/ScoreKernel.hpp"
#include "core/TopK.hpp"

namespace lexoran::core {

// Exact top-n for queries whose every contribution is a number >= 0 and whose unlisted
// documents all score 0 (MaxScore, document at a time):
//  - seeds: every document of the strongest term and the champions of every term are scored
//    first, which sets a high n-th score (the threshold) early;
//  - then documents are visited in ascending order over the lists of the terms that can still
//    lift a document to the threshold; a visited document is scored exactly only when the
//    fold of its known products and the other terms' largest products reaches the threshold
//    (addition is monotone in both operands, so that fold bounds the exact score);
//  - every score that enters the result is formed as the dense evaluation forms it: tokens in
//    query order, product first.
// Returns false, doing nothing useful, when the query does not qualify, when fewer than n
// documents score above 0, or when its work (token lookups) passes `budget`, so that it never
// costs much more than an exhaustive evaluation; the caller then ranks exhaustively.
class PrunedTopK {
public:
    bool select(std::span<const QueryTerm> query, std::size_t doc_count, std::size_t n, std::size_t budget,
                std::vector<Ranked>& out);

private:
    struct Term {
        const WeightColumn* column;
        double idf;
        double bound;        // largest product value × idf over the listed documents
        std::size_t cursor;  // position in the column's lists
        std::size_t cleared_block;  // last block found able to reach the threshold
    };

    bool collect_terms(std::span<const QueryTerm> query, std::size_t doc_count);
    double score_at(std::uint32_t doc);  // documents must come in ascending order
    void offer(const Ranked& entry);
    void rewind();
    // Score bound of a document that term t lists in `block`, every other term at its bound.
    double block_bound(std::size_t t, std::size_t block) const;

    std::vector<Term> terms_;                // distinct terms, ascending bound
    std::vector<std::uint32_t> token_term_;  // query token -> index into terms_
    std::vector<double> prefix_bound_;       // [i]: bound of a document listed by terms_[0..i) only
    std::vector<std::uint32_t> champions_;
    BestN best_;
    std::size_t first_essential_ = 0;
    std::size_t work_ = 0;
};

}  // namespace lexoran::core
