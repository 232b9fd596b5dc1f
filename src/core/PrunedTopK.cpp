#include "core/PrunedTopK.hpp"

#include <algorithm>
#include <cmath>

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

bool PrunedTopK::select(std::span<const QueryTerm> query, std::size_t doc_count, std::size_t n,
                        std::vector<Ranked>& out) {
    if (n == 0 || query.empty()) return false;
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
    // Ascending bound; remap the tokens to the sorted order.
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

    // Addition is monotone in both operands, so folding every token's largest product in query
    // order bounds the score the fold of the actual products gives.
    prefix_bound_.assign(terms_.size() + 1, 0.0);
    for (std::size_t i = 0; i <= terms_.size(); ++i) {
        double bound = 0.0;
        for (const std::uint32_t t : token_term_)
            if (t < i) bound += terms_[t].bound;
        prefix_bound_[i] = bound;
    }

    const auto limit = static_cast<std::uint32_t>(doc_count);
    // The exact score of `doc`; cursors only move forward, so documents must come ascending.
    auto score_at = [&](std::uint32_t doc) {
        double score = 0.0;
        for (const std::uint32_t t : token_term_) {
            Term& term = terms_[t];
            const auto docs = term.column->docs();
            if (term.cursor < docs.size() && docs[term.cursor] < doc) term.cursor = seek(docs, term.cursor, doc);
            if (term.cursor < docs.size() && docs[term.cursor] == doc) score += term.column->values()[term.cursor] * term.idf;
        }
        return score;
    };
    std::size_t first_essential = 0;
    auto offer = [&](std::uint32_t doc, double score) {
        const Ranked entry{score, doc};
        if (heap_.size() < n) {
            heap_.push_back(entry);
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        } else if (ranks_before(entry, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
            heap_.back() = entry;
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        }
        if (heap_.size() == n) {
            // Documents not yet seen must beat the n-th score strictly: equal scores already
            // rank by index, and the earlier ones are in.
            const double threshold = heap_.front().score;
            while (first_essential + 1 < terms_.size() && prefix_bound_[first_essential + 1] < threshold)
                ++first_essential;
        }
    };

    // Seed the list with every document of the strongest term: it stays essential whatever
    // the threshold, and its documents usually score highest, which raises the threshold early.
    heap_.clear();
    const std::size_t strongest = terms_.size() - 1;
    {
        const auto docs = terms_[strongest].column->docs();
        for (std::size_t i = 0; i < docs.size() && docs[i] < limit; ++i) offer(docs[i], score_at(docs[i]));
        for (Term& term : terms_) term.cursor = 0;
    }

    // Then every other document listed by a term that can still lift it above the threshold.
    while (true) {
        std::uint32_t doc = limit;
        for (std::size_t t = first_essential; t < strongest; ++t) {
            const auto docs = terms_[t].column->docs();
            if (terms_[t].cursor < docs.size()) doc = std::min(doc, docs[terms_[t].cursor]);
        }
        if (doc >= limit) break;
        const double score = score_at(doc);
        for (std::size_t t = first_essential; t < strongest; ++t) {
            const auto docs = terms_[t].column->docs();
            if (terms_[t].cursor < docs.size() && docs[terms_[t].cursor] == doc) ++terms_[t].cursor;
        }
        const Term& top = terms_[strongest];
        const bool seeded = top.cursor < top.column->docs().size() && top.column->docs()[top.cursor] == doc;
        if (!seeded) offer(doc, score);
    }

    std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
    out.clear();
    if (heap_.size() == n && heap_.back().score > 0.0) {
        out = heap_;
        return true;
    }
    // Too few positive scores to fill the list: merge with the zero-score documents as usual.
    return false;
}

}  // namespace lexoran::core
