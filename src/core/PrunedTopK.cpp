/*
 * Finds the best n documents of a query without scoring them all. try_rank orders terms by bound,
 * scores the most promising documents of the strongest list to raise the threshold, sums the lists
 * of the terms that still matter, drops documents the left-out terms cannot lift to the threshold,
 * and scores the rest exactly. The steps share touched_, run_ends_ and the partial sums, so their
 * order is fixed. Work is charged to a budget; giving up returns the threshold reached.
 */
#include "core/PrunedTopK.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/RetrievalCosts.hpp"

namespace lexoran::core {


void PrunedTopK::FreeDeleter::operator()(Partial* p) const noexcept { std::free(p); }

PrunedTopK::Partial* PrunedTopK::partials() {
    // Zeroed pages from the system: a query pays only for the documents it touches.
    if (!partial_) {
        // calloc may return null for zero elements, which would pass for a lack of memory. Zero
        // stamps match no round, as next_round never leaves round_ at 0.
        void* memory = std::calloc(doc_count_ == 0 ? 1 : doc_count_, sizeof(Partial));
        if (memory == nullptr) throw std::bad_alloc();
        partial_.reset(static_cast<Partial*>(memory));
    }
    return partial_.get();
}

bool PrunedTopK::collect_terms(std::span<const QueryTerm> query) {
    if (!collect_prunable(query, doc_count_, collected_, token_term_)) return false;
    terms_.clear();
    for (const PrunableTerm& term : collected_) {
        const auto whole = term.column->dense_if_common();
        terms_.push_back({term.column, term.idf, term.bound, 0, term.tokens, whole.empty() ? nullptr : whole.data()});
    }
    // Entry i bounds the score of a document listed by the first i terms alone. It is added in
    // token order, as score_at adds, so rounding cannot lift a score above it. Bounds 1 and 2,
    // with two tokens on the second term, give 0, 1, 5.
    prefix_bound_.assign(terms_.size() + 1, 0.0);
    for (std::size_t i = 0; i <= terms_.size(); ++i) {
        double bound = 0.0;
        for (const std::uint32_t t : token_term_)
            if (t < i) bound += terms_[t].bound;
        prefix_bound_[i] = bound;
    }
    return true;
}

double PrunedTopK::product_at(Term& term, std::uint32_t doc) {
    // Unlisted documents weigh 0 here, and adding 0 * idf leaves a sum >= +0 unchanged.
    if (term.whole != nullptr) return term.whole[doc] * term.idf;
    // The cursor only moves forward: between two rewinds documents must come in ascending order,
    // or a listed one would seem unlisted and weigh 0.
    const auto docs = term.column->docs();
    if (term.cursor < docs.size() && docs[term.cursor] < doc) term.cursor = seek(docs, term.cursor, doc);
    if (term.cursor < docs.size() && docs[term.cursor] == doc) return term.column->value(term.cursor) * term.idf;
    return 0.0;
}

// Adds token by token in query order, as DenseScores does, because the rounding of a sum depends
// on its order.
double PrunedTopK::score_at(std::uint32_t doc) {
    double score = 0.0;
    for (const std::uint32_t t : token_term_) score += product_at(terms_[t], doc);
    return score;
}

void PrunedTopK::rewind() {
    for (Term& term : terms_) term.cursor = 0;
}

std::size_t PrunedTopK::essential_from(double threshold) const {
    // Terms join the left-out ones while the fold of their bounds stays strictly below the
    // threshold: a document they alone list can then neither beat nor tie the n-th score.
    std::size_t first = 0;
    while (first < terms_.size() && prefix_bound_[first + 1] < threshold) ++first;
    // Prefix bounds 0, 1, 5, 10 and a threshold of 5 give 1: the 5 could still tie.
    return first;
}

// A new number makes all old stamps stale without clearing the array. When the counter wraps to 0,
// stamps are wiped, since old ones could match again.
void PrunedTopK::next_round() {
    if (++round_ == 0) {
        Partial* partial = partials();
        for (std::size_t d = 0; d < doc_count_; ++d) partial[d].round = partial[d].scored = 0;
        round_ = 1;
    }
}

void PrunedTopK::add_up(std::size_t first, std::size_t last) {
    Partial* const partial = partials();
    const auto limit = static_cast<std::uint32_t>(doc_count_);
    const std::uint32_t round = round_;
    for (std::size_t t = first; t < last; ++t) {
        const Term& term = terms_[t];
        const auto docs = term.column->docs();
        const double idf = term.idf;
        const std::uint32_t tokens = term.tokens;
        const std::size_t end = term.column->listed_before(limit);
        term.column->with_values([&](auto values) {
            for (std::size_t i = 0; i < end; ++i) {
                const std::uint32_t doc = docs[i];
                Partial& p = partial[doc];
                if (p.round != round) {
                    p.round = round;
                    // First touch in this round: drops the sum of an earlier query and lists the
                    // document once, however many terms hold it.
                    p.sum = 0.0;
                    touched_.push_back(doc);
                }
                const double product = values[i] * idf;
                // Most terms come once: the first addition is out of the loop.
                p.sum += product;
                // Added in term order, not query order, so the sum may round differently from
                // score_at: it serves for choosing and bounding, not as a score.
                for (std::uint32_t k = 1; k < tokens; ++k) p.sum += product;
            }
        });
        run_ends_.push_back(touched_.size());
    }
}

void PrunedTopK::score_best_partials(std::size_t n, std::size_t from) {
    Partial* partial = partials();
    pending_.clear();
    for (std::size_t i = from; i < touched_.size(); ++i)
        if (partial[touched_[i]].scored != round_) pending_.push_back(touched_[i]);
    const std::size_t head = std::min(n, pending_.size());
    // Only which documents have the largest sums matters here. They are then sorted by index, as
    // the forward-only cursors need.
    std::nth_element(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head), pending_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return partial[a].sum > partial[b].sum; });
    pending_.resize(head);
    std::sort(pending_.begin(), pending_.end());
    rewind();
    for (const std::uint32_t doc : pending_) {
        best_.offer({score_at(doc), doc});
        // Keeps the later steps from offering the document again, which would give it two places
        // in the heap.
        partial[doc].scored = round_;
    }
}

// The heap's worst score counts only once n documents are in; until then the floor stands alone.
double PrunedTopK::threshold() const {
    return best_.full() ? std::max(floor_, best_.worst().score) : floor_;
}

std::size_t PrunedTopK::postings_from(std::size_t first, std::size_t last) const {
    std::size_t postings = 0;
    for (std::size_t t = first; t < last; ++t) postings += terms_[t].column->docs().size();
    return postings;
}

PruningOutcome PrunedTopK::try_rank(std::span<const QueryTerm> query, std::size_t n, std::size_t budget,
                                    std::vector<Ranked>& out) {
    constexpr PruningOutcome kNotQualified{false, -HUGE_VAL};
    if (n == 0 || query.empty()) return kNotQualified;
    WorkBudget work(budget);
    // The strongest term is essential at any threshold: when its list alone costs too much,
    // give up before sorting anything.
    if (!work.affords(strongest_list_cost(query)) || !collect_terms(query)) return kNotQualified;
    best_.reset(n);
    floor_ = core::champion_floor(collected_, n, doc_count_);
    // Scores offered so far are exact, so the threshold remains a valid floor for the n-th score
    // even when the ranking is abandoned.
    const auto give_up = [&] { return PruningOutcome{false, threshold()}; };

    // The terms essential under the floor must be added up whatever happens next: when that
    // alone costs too much, give up before any work.
    if (!work.affords(essential_cost(floor_))) return give_up();
    seed_from_strongest(n, work);
    // Terms that cannot lift a document to the threshold alone are left out of the sums.
    const std::size_t first_essential = essential_from(threshold());
    if (!add_up_essentials(first_essential, work)) return give_up();
    const BoundTest bounds = left_out_bounds(first_essential);
    if (!filter_by_bounds(first_essential, bounds, work)) return give_up();
    if (!score_survivors(first_essential, bounds, work)) return give_up();
    if (!unlisted_rank_below()) return give_up();
    best_.take(out);
    return {true, -HUGE_VAL};
}

// Runs before collect_prunable has checked the query: a NaN bound fails the comparison and is
// passed over.
std::size_t PrunedTopK::strongest_list_cost(std::span<const QueryTerm> query) {
    double strongest_bound = -HUGE_VAL;
    std::size_t strongest_postings = 0;
    for (const QueryTerm& token : query) {
        const double bound = token.column->listed_max() * token.idf;
        if (bound > strongest_bound) {
            strongest_bound = bound;
            strongest_postings = token.column->docs().size();
        }
    }
    return strongest_postings * retrieval_cost::kPartialSum;
}

std::size_t PrunedTopK::essential_cost(double threshold) const {
    return postings_from(essential_from(threshold), terms_.size()) * retrieval_cost::kPartialSum;
}

// A high threshold early leaves fewer terms essential. The charge is made here but first tested in
// add_up_essentials.
void PrunedTopK::seed_from_strongest(std::size_t n, WorkBudget& work) {
    next_round();
    touched_.clear();
    run_ends_.clear();
    work.charge(postings_from(strongest(), terms_.size()) * retrieval_cost::kPartialSum +
                n * token_term_.size() * retrieval_cost::kLookup);
    add_up(strongest(), strongest() + 1);
    score_best_partials(n, 0);
}

bool PrunedTopK::add_up_essentials(std::size_t first_essential, WorkBudget& work) {
    work.charge(postings_from(first_essential, strongest()) * retrieval_cost::kPartialSum);
    if (work.exceeded()) return false;
    // Stops short of the strongest term, whose list the seeding already added; a second time would
    // double its products.
    add_up(first_essential, strongest());
    return true;
}

PrunedTopK::BoundTest PrunedTopK::left_out_bounds(std::size_t first_essential) {
    rest_.assign(first_essential + 1, 0.0);
    for (std::size_t t = 1; t <= first_essential; ++t) {
        double sum = 0.0;
        for (std::size_t u = 0; u < t; ++u) sum += terms_[u].bound * terms_[u].tokens;
        rest_[t] = sum;
    }
    // The result points into rest_, so it is valid only until rest_ is filled again.
    return {rest_.data(), ReachTest(token_term_.size())};
}

bool PrunedTopK::filter_by_bounds(std::size_t first_essential, BoundTest bounds, WorkBudget& work) {
    const Partial* partial = partials();
    const double bar = threshold();
    // touched_ is one ascending run per term added up; so is what passes, which is then merged
    // into one ascending sequence for the lookups.
    pending_.clear();
    std::size_t begin = 0;
    for (const std::size_t end : run_ends_) {
        const std::size_t merged = pending_.size();
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t doc = touched_[i];
            const Partial& p = partial[doc];
            if (p.scored != round_ && !bounds.below(p.sum, first_essential, bar)) pending_.push_back(doc);
        }
        begin = end;
        std::inplace_merge(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(merged), pending_.end());
        // Merging may pass over all that was kept so far, so the whole size is charged for each
        // run.
        work.charge(pending_.size());
        if (work.exceeded()) return false;
    }
    return true;
}

bool PrunedTopK::score_survivors(std::size_t first_essential, BoundTest bounds, WorkBudget& work) {
    const Partial* partial = partials();
    const std::size_t tokens = token_term_.size();
    // The threshold only rises when a document is scored.
    double bar = threshold();
    rewind();
    for (const std::uint32_t doc : pending_) {
        // Left-out terms from the strongest down: each lookup swaps a bound for a product.
        double known = partial[doc].sum;
        // Rounding aside, a sum of 4 with left-out bounds 1 and 2 may reach 7, so a bar of 6 asks
        // for the stronger term. If its product is 0.5, at most 5.5 is possible and the document
        // is dropped without the other lookup.
        std::size_t t = first_essential;
        while (t > 0 && !bounds.below(known, t, bar)) {
            Term& term = terms_[--t];
            const double product = product_at(term, doc);
            for (std::uint32_t k = 0; k < term.tokens; ++k) known += product;
        }
        work.charge((first_essential - t) * retrieval_cost::kLookup);
        if (bounds.below(known, t, bar)) continue;
        work.charge(tokens * retrieval_cost::kLookup);
        if (work.exceeded()) return false;
        best_.offer({score_at(doc), doc});
        bar = threshold();
    }
    return true;
}

// Documents that no term lists score 0 and are never visited. With an n-th score of 0, or fewer
// than n found, they would belong in the ranking, so the result could not stand.
bool PrunedTopK::unlisted_rank_below() const { return best_.full() && best_.worst().score > 0.0; }

}  // namespace lexoran::core
