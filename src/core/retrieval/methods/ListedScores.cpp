/*
 * Adds up one query's scores token by token, storing a score only for documents that some column
 * or its profile lists and one running sum for all the others. Stamps in the per-document slots
 * tell which entries belong to the current query, so a new query need not clear the array. Ranking
 * then takes the best listed documents and merges them with the rest, which tie on the shared
 * score.
 */
#include "core/retrieval/methods/ListedScores.hpp"

#include <algorithm>

namespace lexoran::core {

ListedScores::ListedScores(std::size_t doc_count) : doc_count_(doc_count), slots_(doc_count, Slot{0.0, 0, 0}) {}

void ListedScores::next_query() {
    // On wrap to 0 the old stamps are wiped and counting restarts at 1, so no slot left from an
    // earlier query can match.
    if (++query_ == 0) {
        for (Slot& slot : slots_) slot.query = 0;
        query_ = 1;
    }
}

void ListedScores::next_token() {
    if (++token_ == 0) {
        for (Slot& slot : slots_) slot.token = 0;
        token_ = 1;
    }
}

inline void ListedScores::visit(std::uint32_t doc, double product, bool mark) {
    Slot& slot = slots_[doc];
    if (slot.query != query_) {
        slot.query = query_;
        // Earlier tokens did not list this document, so each gave it just its fill product, and
        // shared_ holds that sum. With shared_ at 1.0 and a product of 3.0, the score becomes 4.0.
        slot.score = shared_;
        candidates_.push_back(doc);
    }
    slot.score += product;
    if (mark) slot.token = token_;
}

void ListedScores::score(std::span<const QueryTerm> terms) {
    next_query();
    candidates_.clear();
    shared_ = 0.0;
    const auto limit = static_cast<std::uint32_t>(doc_count_);
    for (const QueryTerm& term : terms) {
        const WeightColumn& column = *term.column;
        const SparseVector& base = *column.profile();
        const double idf = term.idf;
        const double fill_product = base.fill * idf;
        // Scores never hold -0.0 (they start at +0.0), so adding a zero of either sign to them
        // changes nothing: documents the column does not list can be skipped.
        const bool fill_matters = fill_product != 0.0;
        if (fill_matters) next_token();

        const auto own_docs = column.docs();
        column.with_values([&](auto own_values) {
        if (base.docs.empty()) {
            for (std::size_t i = 0; i < own_docs.size() && own_docs[i] < limit; ++i)
                visit(own_docs[i], own_values[i] * idf, fill_matters);
        } else {
            // Merge the column's own overrides with its profile's; the column's win.
            std::size_t i = 0, j = 0;
            while (true) {
                const std::uint32_t a = i < own_docs.size() ? own_docs[i] : limit;
                const std::uint32_t b = j < base.docs.size() ? base.docs[j] : limit;
                const std::uint32_t doc = std::min(a, b);
                if (doc >= limit) break;
                if (a == doc) {
                    visit(doc, own_values[i] * idf, fill_matters);
                    ++i;
                    // Both lists hold this document: stepping past the profile's entry too keeps
                    // it from being added a second time.
                    if (b == doc) ++j;
                } else {
                    visit(doc, base.values[j] * idf, fill_matters);
                    ++j;
                }
            }
        }
        });
        if (fill_matters) {
            for (const std::uint32_t doc : candidates_)
                if (slots_[doc].token != token_) slots_[doc].score += fill_product;
            // Raised only after the visits, which must start new candidates from the earlier
            // tokens' sum alone.
            shared_ += fill_product;
        }
    }
}

void ListedScores::write_dense(double* out) const {
    std::fill(out, out + doc_count_, shared_);
    for (const std::uint32_t doc : candidates_) out[doc] = slots_[doc].score;
}

void rank_listed(const ListedScores& scores, std::size_t n, std::vector<Ranked>& out) {
    out.clear();
    if (n == 0) return;

    BestN best;
    best.reset(n);
    for (const std::uint32_t doc : scores.candidates()) best.offer({scores.score_of(doc), doc});
    std::vector<Ranked> listed;
    best.take(listed);

    // The other documents all share one score: merged in lazily.
    const std::uint64_t doc_count = scores.doc_count();
    merge_shared(listed, scores.shared_score(), n, doc_count, [&](std::uint64_t d) {
        while (d < doc_count && scores.is_candidate(static_cast<std::uint32_t>(d))) ++d;
        // The first document from d on that is not a candidate, or doc_count when none is left.
        return d;
    }, out);
}

}  // namespace lexoran::core
