#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/retrieval/PrunableQuery.hpp"

namespace lexoran::core {

// A query's scores for every document, approximated in float from a byte a document for each
// common term (LeveledWeights), with a proven bound of how far they can be from the exact
// scores: a pass that reads a quarter of the memory of the codes and adds four documents per
// instruction, after which only the documents that can still reach the n-th score are scored
// exactly. The sums are kept in units of a power of two near the largest score the query can
// give, so that no weight overflows or underflows a float.
class QuantizedSums {
public:
    static constexpr std::size_t kBlock = 64;

    explicit QuantizedSums(std::size_t doc_count) : sums_(doc_count), block_max_((doc_count + kBlock - 1) / kBlock) {}

    // The terms of a query pruning takes (collect_prunable). False, with nothing scored, when the
    // sum of their bounds is not a finite number above the smallest normal double.
    bool score(std::span<const PrunableTerm> terms);
    std::span<const float> sums() const noexcept { return sums_; }
    std::span<const float> block_maxima() const noexcept { return block_max_; }
    // The least sum of a document whose exact score reaches `threshold`: every document below it
    // can be passed over.
    float cutoff(double threshold) const noexcept;
    // The least exact score of a document whose sum is `sum` (a score it surely reaches).
    double lowest_score(float sum) const noexcept;

private:
    struct Term {
        const std::uint8_t* levels;  // or
        const double* whole;         // or the listed postings [0, end)
        const WeightColumn* column;
        std::size_t end;
        std::size_t next;  // the first listed posting of the chunk being scored
        double scale;      // what one level, or one unit of weight, adds, in units
    };
    void score_chunk(std::size_t begin, std::size_t end);

    std::vector<float> sums_;
    std::vector<float> block_max_;
    std::vector<Term> terms_;
    double unit_ = 1.0;    // a power of two
    double margin_ = 0.0;  // in units: how much a sum may fall short of its exact score
};

}  // namespace lexoran::core
