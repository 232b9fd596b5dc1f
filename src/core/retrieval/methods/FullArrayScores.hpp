#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/TopK.hpp"

namespace lexoran::core {

// Scores of one query for every document in a plain array, token by token in query order:
// the fastest exhaustive evaluation when the query's lists cover much of the corpus.
class FullArrayScores {
public:
    explicit FullArrayScores(std::size_t doc_count) : scores_(doc_count) {}

    // Every column must hold at least doc_count entries. Also notes every block's largest score.
    void score(std::span<const QueryTerm> terms);
    // The first n documents in ranking order (n <= doc_count), looking only at the blocks of
    // documents that can hold one of them. `floor`: a score that n documents are known to reach,
    // or -infinity. Only documents reaching it are ranked; when fewer than n do, all are, so any
    // floor gives the right answer and a good one saves work.
    void rank_by_blocks(std::size_t n, double floor, std::vector<Ranked>& out);

    // The scores and block maxima of the last query scored.
    static constexpr std::size_t kBlock = 64;
    std::span<const double> scores() const noexcept { return scores_; }
    std::span<const double> block_maxima() const noexcept { return block_max_; }

private:
    // Scores documents [begin, end) for every token; next_ holds each token's first posting there.
    void score_chunk(std::span<const QueryTerm> terms, std::size_t begin, std::size_t end);
    void note_block_maxima(std::size_t begin, std::size_t end);
    // rank_by_blocks once the blocks' maxima are known: a floor from the n-th largest of them, a
    // tighter one from the n-th largest group maximum within the blocks that reach it (from the
    // scores themselves where there are fewer groups than n), then one sort of the documents that
    // reach that, where a heap of n would pay its depth for each of them and mispredict whether
    // each enters. False where no floor above -infinity is found, or fewer than n reach the one
    // given.
    bool select_by_floors(std::size_t n, double floor, std::vector<Ranked>& out);

    std::vector<double> scores_;
    std::vector<std::size_t> next_;
    std::vector<WholeWeights> whole_;      // each token's whole column, where it has one
    std::vector<std::size_t> scaled_at_;   // where each coded whole token's products start in scaled_
    std::vector<double> scaled_;           // code -> product, per coded whole token
    std::vector<double> block_max_;  // the largest score of every block, NaN ignored
    std::vector<double> nth_block_;  // working memory to find the n-th largest block or group maximum
    std::vector<Ranked> candidates_;  // select_by_floors's documents that reach its floor
    std::vector<Ranked> sorted_;      // and its working memory to sort them
    std::vector<std::uint32_t> group_at_;  // select_by_floors: the first document of each group that reaches
    std::vector<double> group_max_;        // its first floor, and the group's largest score
    std::vector<double> numbers_;          // select_by_floors: the scores that are numbers, where it needs them
};

}  // namespace lexoran::core
