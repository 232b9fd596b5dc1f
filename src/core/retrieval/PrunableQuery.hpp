#pragma once
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <span>
#include <vector>

#include "core/retrieval/QueryTerm.hpp"

namespace lexoran::core {

// What an attempt at pruning ends with.
struct PruningOutcome {
    bool answered;           // the first n documents are written out
    double nth_score_floor;  // when not: a score at least n documents reach (what the attempt
                             // learnt about the n-th score), or -infinity
};

// One distinct term of a query that pruning takes.
struct PrunableTerm {
    const WeightColumn* column;
    double idf;
    double bound;          // largest listed value × idf
    std::uint32_t tokens;  // how often the query holds it
};

// The distinct terms of `query`, ascending by bound, and for each token the index of its term.
// False, leaving both unspecified, unless every product is a number >= 0, every unlisted document
// adds an exact zero and every column holds `doc_count` entries: the queries pruning takes.
bool collect_prunable(std::span<const QueryTerm> query, std::size_t doc_count, std::vector<PrunableTerm>& terms,
                      std::vector<std::uint32_t>& token_term);

// A score the query's n-th document reaches, from its terms' champions (0 when none is known):
// kChampions documents hold at least each term's champion floor, and other products only add
// numbers >= 0.
double champion_floor(std::span<const PrunableTerm> terms, std::size_t n, std::size_t doc_count);

// Whether a document can no longer reach `bar`: `sum`, its products known so far plus bounds of
// the others, added up in any order, widened by far more than these sums can round (a document's
// exact score is a fold of the same products in another order, and every sum rounds at most once
// per token). Below kSmallestTrusted the widening could be lost to gradual underflow: nothing is
// then below.
class ReachTest {
public:
    explicit ReachTest(std::size_t tokens) noexcept
        : widen_(1.0 + 32.0 * static_cast<double>(tokens + 2) * DBL_EPSILON) {}
    bool below(double sum, double bar) const noexcept { return bar >= kSmallestTrusted && sum * widen_ < bar; }
    // Appends the documents d in [begin, end) whose sums[d] + rest is not below `bar`: the same
    // test, two documents at a time.
    void collect_reaching(const double* sums, std::size_t begin, std::size_t end, double rest, double bar,
                          std::vector<std::uint32_t>& out) const;

private:
    static constexpr double kSmallestTrusted = 1e-290;
    double widen_;
};

// Work spent so far against what an attempt may spend, in steps of the exhaustive evaluation.
class WorkBudget {
public:
    // Loops charge their work in rounds of this many steps.
    static constexpr std::size_t kChargeEvery = 1 << 12;

    explicit WorkBudget(std::size_t limit) noexcept : limit_(limit) {}
    bool affords(std::size_t steps) const noexcept { return spent_ + steps <= limit_; }
    void charge(std::size_t steps) noexcept { spent_ += steps; }
    bool exceeded() const noexcept { return spent_ > limit_; }
    // Whether the work so far, scaled from the `done` of `total` units of the attempt's progress
    // to all of them, passes the limit.
    bool projected_past(std::size_t done, std::size_t total) const noexcept {
        return static_cast<double>(spent_) * static_cast<double>(total) > static_cast<double>(limit_) * static_cast<double>(done);
    }

private:
    std::size_t limit_;
    std::size_t spent_ = 0;
};

// First position at or after `from` whose document is >= doc: a few steps forward first (the
// next match is usually close), then a galloping search.
inline std::size_t seek(std::span<const std::uint32_t> docs, std::size_t from, std::uint32_t doc) {
    const std::size_t near = std::min(docs.size(), from + 8);
    while (from < near && docs[from] < doc) ++from;
    if (from < near) return from;
    std::size_t step = 1;
    std::size_t hi = from;
    while (hi < docs.size() && docs[hi] < doc) {
        from = hi + 1;
        hi += step;
        step *= 2;
    }
    hi = std::min(hi, docs.size());
    return static_cast<std::size_t>(std::lower_bound(docs.begin() + static_cast<std::ptrdiff_t>(from),
                                                     docs.begin() + static_cast<std::ptrdiff_t>(hi), doc) -
                                    docs.begin());
}

}  // namespace lexoran::core
