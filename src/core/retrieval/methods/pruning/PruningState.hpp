#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "core/retrieval/PrunableQuery.hpp"
#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/retrieval/methods/pruning/ColumnCursor.hpp"

namespace lexoran::core {

// What the pruned readings (walk, sweep, quantized) share in an attempt at a query's first n:
//  - its distinct terms as cursors, ascending by bound, and each token's term;
//  - the threshold, a lower bound of the n-th score: the largest champion floor of the terms at
//    first, raised by the best n documents scored so far (and by what a reading learns);
//  - the split it makes: the terms whose bounds fold to less than the threshold cannot lift a
//    document alone, so only the lists of the others (the essential terms) need reading;
//  - the seeds, documents scored before the reading so that the threshold starts high;
//  - the test of a document against bounds and lookups, and its score.
// A document is scored as the dense evaluation scores it: tokens in query order, product first.
class PruningState {
public:
    explicit PruningState(std::size_t doc_count) : doc_count_(doc_count) {}

    std::size_t doc_count() const noexcept { return doc_count_; }

    // Starts an attempt at the first n documents of `query`. False when the query is empty, n is
    // 0 or pruning does not take the query (collect_prunable).
    bool start(std::span<const QueryTerm> query, std::size_t n);

    std::span<ColumnCursor> terms() noexcept { return terms_; }
    std::span<const ColumnCursor> terms() const noexcept { return terms_; }
    std::span<const PrunableTerm> collected() const noexcept { return collected_; }
    const ReachTest& reach() const noexcept { return reach_; }

    double threshold() const noexcept { return best_.full() ? std::max(floor_, best_.worst().score) : floor_; }
    // Raises the floor to a score that n documents are known to reach.
    void raise_floor(double floor) noexcept { floor_ = std::max(floor_, floor); }
    // The first essential term under `threshold`.
    std::size_t essential_from(double threshold) const noexcept {
        // Terms are left out while the fold of their bounds cannot reach the threshold: a document
        // they alone list can then neither beat nor tie the n-th score.
        std::size_t first = 0;
        while (first < terms_.size() && reach_.below(prefix_bound_[first + 1], threshold)) ++first;
        return first;
    }
    // The bounds of terms [0, first), once per token.
    double left_out_bound(std::size_t first) const noexcept { return prefix_bound_[first]; }
    // The least document of the cursors of terms [first, ...), or the document count.
    std::uint32_t first_listed(std::size_t first) const noexcept {
        auto doc = static_cast<std::uint32_t>(doc_count_);
        for (std::size_t t = first; t < terms_.size(); ++t) doc = std::min(doc, terms_[t].doc());
        return doc;
    }
    // The tokens whose terms are terms [first, ...), in query order.
    std::span<const QueryTerm> essential_tokens(std::size_t first);

    // Scores the documents of the strongest term's n largest products as seeds.
    void seed(std::size_t n, WorkBudget& work);
    void clear_seeds() noexcept { seeds_.clear(); }
    // Scores `docs` (ascending, none a seed yet) and adds them to the seeds.
    void add_seeds(std::span<const std::uint32_t> docs);
    bool is_seed(std::uint32_t doc) const noexcept { return std::binary_search(seeds_.begin(), seeds_.end(), doc); }
    // Whether `doc` is a seed; `at` is a cursor into the seeds for ascending documents.
    bool seeded(std::size_t& at, std::uint32_t doc) const noexcept {
        while (at < seeds_.size() && seeds_[at] < doc) ++at;
        return at < seeds_.size() && seeds_[at] == doc;
    }
    // The indices in [0, count) of the n largest keys (all of them when count <= n).
    template <class Key>
    std::span<const std::uint32_t> pick_largest(std::size_t count, std::size_t n, Key key);

    // The product of term t at the document being tested.
    double& product(std::size_t t) noexcept { return products_[t]; }
    // Looks up the left-out terms [0, first) at `doc` while its bound reaches `bar`, and offers
    // the document when it still does, with the essential products looked up too unless
    // `essentials_known`. True when it was offered. Adds the lookups it made to `looked_up`.
    bool look_up_rest(std::uint32_t doc, double essential_sum, std::size_t first, double bar, bool essentials_known,
                      std::size_t& looked_up);
    // The score of `doc` with every product looked up.
    double score(std::uint32_t doc) {
        for (std::size_t t = 0; t < terms_.size(); ++t) products_[t] = terms_[t].product_at(doc);
        return scored();
    }
    void offer(const Ranked& scored_doc) { best_.offer(scored_doc); }
    // The n best documents offered, when the n-th scores above 0 (documents no term lists score
    // 0, so it must beat them); false otherwise, with nothing taken.
    bool take_best(std::vector<Ranked>& out);

private:
    double scored() const noexcept {
        double score = 0.0;
        for (const std::uint32_t t : token_term_) score += products_[t];
        return score;
    }
    void offer_scored(std::uint32_t doc) { best_.offer({scored(), doc}); }
    // Scores documents (ascending), then rewinds the cursors.
    void score_seeds(std::span<const std::uint32_t> docs);

    std::size_t doc_count_;
    std::vector<PrunableTerm> collected_;
    std::vector<ColumnCursor> terms_;        // distinct terms, ascending bound
    std::vector<double> products_;           // [t]: terms_[t]'s product at the document tested
    std::vector<std::uint32_t> token_term_;  // query token -> index into terms_
    std::vector<double> prefix_bound_;       // [i]: the bounds of terms_[0..i), per token
    std::vector<double> block_prefix_;       // [i]: the block bounds of terms_[0..i) at a document
    std::vector<std::uint32_t> seeds_;       // documents scored before the reading, ascending
    std::vector<std::uint32_t> picks_;
    std::span<const QueryTerm> query_;
    std::vector<QueryTerm> essential_;
    ReachTest reach_{0};
    double floor_ = 0.0;
    BestN best_;
};

template <class Key>
std::span<const std::uint32_t> PruningState::pick_largest(std::size_t count, std::size_t n, Key key) {
    picks_.resize(count);
    for (std::size_t i = 0; i < count; ++i) picks_[i] = static_cast<std::uint32_t>(i);
    if (count > n) {
        std::nth_element(picks_.begin(), picks_.begin() + static_cast<std::ptrdiff_t>(n), picks_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return key(a) > key(b); });
        picks_.resize(n);
    }
    return picks_;
}

}  // namespace lexoran::core
