#include "core/PrunedTopK.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace lexoran::core {

namespace {

constexpr std::size_t kNoBlock = ~std::size_t{0};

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
        if (index == terms_.size()) terms_.push_back({&column, idf, column.listed_max() * idf, 0, kNoBlock});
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
    work_ += token_term_.size();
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
    for (Term& term : terms_) {
        term.cursor = 0;
        term.cleared_block = kNoBlock;
    }
}

double PrunedTopK::block_bound(std::size_t t, std::size_t block) const {
    const double block_part = terms_[t].column->block_max(block) * terms_[t].idf;
    double bound = 0.0;
    for (const std::uint32_t u : token_term_) bound += u == t ? block_part : terms_[u].bound;
    return bound;
}

void PrunedTopK::offer(const Ranked& entry) {
    best_.offer(entry);
    if (best_.full()) {
        // A term joins the left-out ones when the fold of their bounds stays strictly below the
        // n-th score: a document they alone list can then neither beat nor tie it.
        const double threshold = best_.worst().score;
        while (first_essential_ + 1 < terms_.size() && prefix_bound_[first_essential_ + 1] < threshold)
            ++first_essential_;
    }
}

bool PrunedTopK::select(std::span<const QueryTerm> query, std::size_t doc_count, std::size_t n,
                        std::size_t budget, std::vector<Ranked>& out) {
    if (n == 0 || query.empty() || !collect_terms(query, doc_count)) return false;
    const auto limit = static_cast<std::uint32_t>(doc_count);
    const std::size_t strongest = terms_.size() - 1;
    best_.reset(n);
    first_essential_ = 0;
    work_ = 0;

    // Seeds: every term's champions first, for a high threshold at once; then the strongest
    // term's documents, which stay essential whatever the threshold, block by block: a block
    // whose largest value cannot lift a document to the threshold is passed over.
    champions_.clear();
    for (const Term& term : terms_)
        for (const std::uint32_t position : term.column->champions())
            if (term.column->docs()[position] < limit) champions_.push_back(term.column->docs()[position]);
    std::sort(champions_.begin(), champions_.end());
    champions_.erase(std::unique(champions_.begin(), champions_.end()), champions_.end());
    rewind();
    for (const std::uint32_t doc : champions_) offer({score_at(doc), doc});
    rewind();
    {
        const WeightColumn& top = *terms_[strongest].column;
        const auto docs = top.docs();
        std::size_t next_champion = 0;
        for (std::size_t begin = 0; begin < docs.size() && docs[begin] < limit; begin += WeightColumn::kBlock) {
            if (best_.full() && block_bound(strongest, begin / WeightColumn::kBlock) < best_.worst().score) continue;
            const std::size_t end = std::min(begin + WeightColumn::kBlock, docs.size());
            if (work_ > budget) return false;
            for (std::size_t i = begin; i < end && docs[i] < limit; ++i) {
                while (next_champion < champions_.size() && champions_[next_champion] < docs[i]) ++next_champion;
                if (next_champion < champions_.size() && champions_[next_champion] == docs[i]) continue;
                if (best_.full()) {
                    // This term's product here, every other term at its bound.
                    const double product = top.values()[i] * terms_[strongest].idf;
                    double bound = 0.0;
                    for (const std::uint32_t t : token_term_) bound += t == strongest ? product : terms_[t].bound;
                    ++work_;
                    if (bound < best_.worst().score) continue;
                }
                offer({score_at(docs[i]), docs[i]});
            }
        }
    }
    rewind();

    // Every other document listed by a term that can still lift it to the threshold.
    std::size_t next_champion = 0;
    while (true) {
        if (++work_ > budget) return false;
        std::uint32_t doc = limit;
        for (std::size_t t = first_essential_; t < strongest; ++t) {
            Term& term = terms_[t];
            const auto docs = term.column->docs();
            // Pass over blocks whose documents cannot reach the threshold even with every other
            // term at its bound. Such a document may still be met through another term; the
            // lookups then miss this term's part, but its score stays below the threshold either
            // way, and only documents that reach it are kept.
            while (best_.full() && term.cursor < docs.size()) {
                const std::size_t block = term.cursor / WeightColumn::kBlock;
                if (block == term.cleared_block) break;
                if (!(block_bound(t, block) < best_.worst().score)) {
                    term.cleared_block = block;
                    break;
                }
                term.cursor = (block + 1) * WeightColumn::kBlock;
            }
            if (term.cursor < docs.size()) doc = std::min(doc, docs[term.cursor]);
        }
        if (doc >= limit) break;
        while (next_champion < champions_.size() && champions_[next_champion] < doc) ++next_champion;
        Term& top = terms_[strongest];
        const auto top_docs = top.column->docs();
        if (top.cursor < top_docs.size() && top_docs[top.cursor] < doc) top.cursor = seek(top_docs, top.cursor, doc);
        const bool seeded = (next_champion < champions_.size() && champions_[next_champion] == doc) ||
                            (top.cursor < top_docs.size() && top_docs[top.cursor] == doc);
        bool worth_scoring = !seeded;
        if (worth_scoring && best_.full()) {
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
            worth_scoring = !(bound < best_.worst().score);
        }
        if (worth_scoring) {
            offer({score_at(doc), doc});
        }
        for (std::size_t t = first_essential_; t < strongest; ++t) {
            const auto docs = terms_[t].column->docs();
            if (terms_[t].cursor < docs.size() && docs[terms_[t].cursor] == doc) ++terms_[t].cursor;
        }
    }

    if (!best_.full() || !(best_.worst().score > 0.0)) return false;
    best_.take(out);
    return true;
}

}  // namespace lexoran::core
