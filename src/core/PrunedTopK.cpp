#include "core/PrunedTopK.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lexoran::core {

namespace {

// First position at or after `from` whose document is >= doc (galloping search).
std::size_t seek(std::span<const std::uint32_t> docs, std::size_t from, std::uint32_t doc) {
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

}  // namespace

bool PrunedTopK::collect_terms(std::span<const QueryTerm> query, std::size_t doc_count) {
    terms_.clear();
    token_term_.clear();
    for (const QueryTerm& token : query) {
        const WeightColumn& column = *token.column;
        const SparseVector& base = *column.base();
        const double idf = token.idf;
        // Products must be numbers >= 0 and unlisted documents must add exact zeros.
        if (!(idf >= 0.0) || std::isinf(idf) || base.fill != 0.0 || !base.docs.empty() ||
            !column.listed_nonnegative() || column.size() < doc_count)
            return false;
        std::size_t index = 0;
        while (index < terms_.size() && terms_[index].column != &column) ++index;
        if (index == terms_.size()) terms_.push_back({&column, idf, column.listed_max() * idf, 0});
        token_term_.push_back(static_cast<std::uint32_t>(index));
    }
    // Ascending bound; tokens follow their terms to the new places.
    std::vector<std::uint32_t> order(terms_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return terms_[a].bound < terms_[b].bound; });
    std::vector<std::uint32_t> rank(terms_.size());
    std::vector<Term> sorted;
    sorted.reserve(terms_.size());
    for (std::uint32_t r = 0; r < order.size(); ++r) {
        rank[order[r]] = r;
        sorted.push_back(terms_[order[r]]);
    }
    terms_.swap(sorted);
    for (std::uint32_t& t : token_term_) t = rank[t];

    prefix_bound_.assign(terms_.size() + 1, 0.0);
    for (std::size_t i = 0; i <= terms_.size(); ++i) {
        double bound = 0.0;
        for (const std::uint32_t t : token_term_)
            if (t < i) bound += terms_[t].bound;
        prefix_bound_[i] = bound;
    }
    return true;
}

double PrunedTopK::score_at(std::uint32_t doc) {
    double score = 0.0;
    for (const std::uint32_t t : token_term_) {
        Term& term = terms_[t];
        const auto docs = term.column->docs();
        if (term.cursor < docs.size() && docs[term.cursor] < doc) term.cursor = seek(docs, term.cursor, doc);
        if (term.cursor < docs.size() && docs[term.cursor] == doc) score += term.column->values()[term.cursor] * term.idf;
    }
    return score;
}

void PrunedTopK::rewind() {
    for (Term& term : terms_) term.cursor = 0;
}

void PrunedTopK::offer(const Ranked& entry, std::size_t n) {
    if (heap_.size() < n) {
        heap_.push_back(entry);
        std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    } else if (ranks_before(entry, heap_.front())) {
        std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
        heap_.back() = entry;
        std::push_heap(heap_.begin(), heap_.end(), ranks_before);
    }
    if (heap_.size() == n) {
        // A term joins the left-out ones when the fold of their bounds stays strictly below the
        // n-th score: a document they alone list can then neither beat nor tie it.
        const double threshold = heap_.front().score;
        while (first_essential_ + 1 < terms_.size() && prefix_bound_[first_essential_ + 1] < threshold)
            ++first_essential_;
    }
}

bool PrunedTopK::select(std::span<const QueryTerm> query, std::size_t doc_count, std::size_t n,
                        std::vector<Ranked>& out) {
    if (n == 0 || query.empty() || !collect_terms(query, doc_count)) return false;
    const auto limit = static_cast<std::uint32_t>(doc_count);
    const std::size_t strongest = terms_.size() - 1;
    // Scoring the strongest term's documents one by one costs about one lookup per token each;
    // when that list is long, adding whole lists term at a time is cheaper.
    std::size_t postings = 0;
    for (const std::uint32_t t : token_term_) postings += terms_[t].column->docs().size();
    if (terms_[strongest].column->docs().size() * token_term_.size() > postings) return false;

    // Seeds: the strongest term stays essential whatever the threshold, so its documents are
    // scored anyway; with every term's champions they usually set a high threshold at once.
    champions_.clear();
    for (const Term& term : terms_)
        for (const std::uint32_t position : term.column->champions())
            if (term.column->docs()[position] < limit) champions_.push_back(term.column->docs()[position]);
    std::sort(champions_.begin(), champions_.end());
    champions_.erase(std::unique(champions_.begin(), champions_.end()), champions_.end());
    const auto strongest_docs = terms_[strongest].column->docs();
    const auto strongest_end = std::lower_bound(strongest_docs.begin(), strongest_docs.end(), limit);
    seeds_.clear();
    std::set_union(strongest_docs.begin(), strongest_end, champions_.begin(), champions_.end(), std::back_inserter(seeds_));
    heap_.clear();
    first_essential_ = 0;
    rewind();
    for (const std::uint32_t doc : seeds_) offer({score_at(doc), doc}, n);
    rewind();

    // Every other document listed by a term that can still lift it to the threshold.
    std::size_t next_seed = 0;
    while (true) {
        std::uint32_t doc = limit;
        for (std::size_t t = first_essential_; t < strongest; ++t) {
            const auto docs = terms_[t].column->docs();
            if (terms_[t].cursor < docs.size()) doc = std::min(doc, docs[terms_[t].cursor]);
        }
        if (doc >= limit) break;
        while (next_seed < seeds_.size() && seeds_[next_seed] < doc) ++next_seed;
        const bool seeded = next_seed < seeds_.size() && seeds_[next_seed] == doc;
        bool worth_scoring = !seeded;
        if (worth_scoring && heap_.size() == n) {
            // Known products of the essential terms, largest products of the others; the
            // essential cursors all stand at or after doc, the strongest term does not list it.
            double bound = 0.0;
            for (const std::uint32_t t : token_term_) {
                const Term& term = terms_[t];
                if (t < first_essential_) {
                    bound += term.bound;
                } else if (t < strongest) {
                    const auto docs = term.column->docs();
                    if (term.cursor < docs.size() && docs[term.cursor] == doc)
                        bound += term.column->values()[term.cursor] * term.idf;
                }
            }
            worth_scoring = !(bound < heap_.front().score);
        }
        if (worth_scoring) {
            offer({score_at(doc), doc}, n);
        }
        for (std::size_t t = first_essential_; t < strongest; ++t) {
            const auto docs = terms_[t].column->docs();
            if (terms_[t].cursor < docs.size() && docs[terms_[t].cursor] == doc) ++terms_[t].cursor;
        }
    }

    std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
    if (heap_.size() < n || !(heap_.back().score > 0.0)) return false;
    out = heap_;
    return true;
}

}  // namespace lexoran::core
