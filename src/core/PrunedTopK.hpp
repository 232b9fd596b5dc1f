#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/PrunableQuery.hpp"
#include "core/QueryTerm.hpp"
#include "core/TopK.hpp"

namespace lexoran::core {

// Exact top-n for queries whose every contribution is a number >= 0 and whose unlisted
// documents all score 0 (MaxScore, term at a time):
//  - the threshold (a lower bound of the n-th score) starts at the largest champion floor of
//    the query's terms and rises as documents are scored; the strongest term's documents with
//    the largest products are scored first;
//  - terms whose largest products fold to less than the threshold cannot lift a document
//    alone; only the lists of the other (essential) terms are added up, in any order, into
//    partial sums;
//  - a document is scored exactly only when its partial sum plus the left-out terms' largest
//    products (swapped for the actual products one lookup at a time), widened by the worst
//    rounding of these sums, reaches the threshold;
//  - every score that enters the result is formed as the dense evaluation forms it: tokens in
//    query order, product first.
// Gives up, doing nothing useful, when the query does not qualify, when fewer than n documents
// score above 0, or when its work passes `budget` (in steps of the exhaustive evaluation); it
// checks the largest part of that work before doing any, so that giving up costs little. The
// caller then ranks exhaustively.
class PrunedTopK {
public:
    explicit PrunedTopK(std::size_t doc_count) : doc_count_(doc_count) {}

    PruningOutcome try_rank(std::span<const QueryTerm> query, std::size_t n, std::size_t budget,
                            std::vector<Ranked>& out);

private:
    struct Term {
        const WeightColumn* column;
        double idf;
        double bound;        // largest product value × idf over the listed documents
        std::size_t cursor;  // position in the column's lists
        std::uint32_t tokens;  // how often the query holds it
        const double* whole;   // every document's weight when the column keeps them (a lookup
                               // is then one read), else null
    };
    struct Partial {
        double sum;
        std::uint32_t round;   // == round_ for documents some essential term lists
        std::uint32_t scored;  // == round_ for documents already scored exactly
    };
    struct FreeDeleter {
        void operator()(Partial* p) const noexcept;
    };

    // Whether a document can no longer reach the threshold `bar`: `known`, the sum of its
    // products so far, plus rest[left_out], the largest products of the terms still unknown.
    struct BoundTest {
        const double* rest;
        ReachTest reach;
        bool below(double known, std::size_t left_out, double bar) const noexcept {
            return reach.below(known + rest[left_out], bar);
        }
    };

    // The phases of try_rank, in order; a false result gives up (over budget, or not qualified).
    // What adding up the strongest term's list costs, read before any term is sorted.
    static std::size_t strongest_list_cost(std::span<const QueryTerm> query);
    // Distinct terms in ascending bound with token counts and bound folds; false: not qualified.
    bool collect_terms(std::span<const QueryTerm> query);
    // What adding up the lists of the terms essential under `threshold` costs.
    std::size_t essential_cost(double threshold) const;
    // Adds up the strongest term's list and scores its n largest products: a high threshold early.
    void seed_from_strongest(std::size_t n, WorkBudget& work);
    // Adds up the lists of terms_[first_essential..strongest) into the partial sums.
    bool add_up_essentials(std::size_t first_essential, WorkBudget& work);
    // The largest products of the left-out terms terms_[0..first_essential), per token.
    BoundTest left_out_bounds(std::size_t first_essential);
    // pending_: the unscored documents with a partial sum whose bound reaches the threshold.
    bool filter_by_bounds(std::size_t first_essential, BoundTest bounds, WorkBudget& work);
    // Looks up left-out terms while a pending bound reaches the threshold; scores what stays.
    bool score_survivors(std::size_t first_essential, BoundTest bounds, WorkBudget& work);
    // Whether the n-th score kept beats 0, the score of every document no term lists.
    bool unlisted_rank_below() const;

    Partial* partials();
    std::size_t strongest() const noexcept { return terms_.size() - 1; }
    // A term's product at a document (0 when unlisted); documents must come in ascending order.
    double product_at(Term& term, std::uint32_t doc);
    double score_at(std::uint32_t doc);  // documents must come in ascending order
    void rewind();
    std::size_t essential_from(double threshold) const;
    // The n-th score is at least this much: the better of the floor and the current n-th.
    double threshold() const;
    std::size_t postings_from(std::size_t first, std::size_t last) const;
    // Adds the products of terms_[first..last) into the partial sums of this round.
    void add_up(std::size_t first, std::size_t last);
    // Scores exactly the n unscored documents of touched_[from..) with the largest partial sums.
    void score_best_partials(std::size_t n, std::size_t from);
    void next_round();

    std::vector<PrunableTerm> collected_;
    std::vector<Term> terms_;                // distinct terms, ascending bound
    std::vector<std::uint32_t> token_term_;  // query token -> index into terms_
    std::vector<double> prefix_bound_;       // [i]: fold of the bounds of terms_[0..i), query order
    double floor_ = 0.0;
    std::size_t doc_count_;
    std::unique_ptr<Partial, FreeDeleter> partial_;  // per document, made on first use
    std::vector<std::uint32_t> touched_;     // documents with a partial sum, one run per term
    std::vector<std::size_t> run_ends_;
    std::vector<std::uint32_t> pending_;
    std::vector<double> rest_;
    std::uint32_t round_ = 0;
    BestN best_;
};

}  // namespace lexoran::core
