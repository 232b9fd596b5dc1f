/*
 * Prepares a query for scoring that skips documents unable to reach the results. Tokens become
 * distinct terms ordered by the most each can add, the terms' columns give a first score floor,
 * and partial sums are then tested against a bar. The later steps rest on the first one admitting
 * only contributions that are never negative.
 */
#include "core/retrieval/PrunableQuery.hpp"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexoran::core {

// On false, terms and token_term may be partly filled and must not be used.
bool collect_prunable(std::span<const QueryTerm> query, std::size_t doc_count, std::vector<PrunableTerm>& terms,
                      std::vector<std::uint32_t>& token_term) {
    terms.clear();
    token_term.clear();
    for (const QueryTerm& token : query) {
        const WeightColumn& column = *token.column;
        const SparseVector& base = *column.profile();
        const double idf = token.idf;
        // Products must be numbers >= 0 and unlisted documents must add exact zeros.
        if (!(idf >= 0.0) || std::isinf(idf) || base.fill != 0.0 || !base.docs.empty() ||
            !column.listed_nonnegative() || column.size() < doc_count)
            return false;
        const double bound = column.listed_max() * idf;
        if (!(bound >= 0.0)) return false;  // an infinite weight times a zero idf
        // Tokens are the same term when they share a column address. Tokens a, b, a give two terms
        // with counts 2 and 1, and token_term 0, 1, 0.
        std::size_t index = 0;
        while (index < terms.size() && terms[index].column != &column) ++index;
        if (index == terms.size()) terms.push_back({&column, idf, bound, 0});
        ++terms[index].tokens;
        token_term.push_back(static_cast<std::uint32_t>(index));
    }
    // Ascending bound; tokens follow their terms to the new places.
    std::vector<std::uint32_t> order(terms.size());
    // Bounds 5, 1, 3 give order 1, 2, 0 and rank 2, 0, 1, so a token of term 0 afterwards points
    // to place 2.
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return terms[a].bound < terms[b].bound; });
    std::vector<std::uint32_t> rank(terms.size());
    std::vector<PrunableTerm> sorted;
    sorted.reserve(terms.size());
    for (std::uint32_t r = 0; r < order.size(); ++r) {
        rank[order[r]] = r;
        sorted.push_back(terms[order[r]]);
    }
    terms.swap(sorted);
    for (std::uint32_t& t : token_term) t = rank[t];
    return true;
}

// One term's floor holds for the whole query because the other terms can only add to a document's
// sum. The largest is therefore taken, and 0 when n exceeds the champions a column keeps.
double champion_floor(std::span<const PrunableTerm> terms, std::size_t n, std::size_t doc_count) {
    if (n > WeightColumn::kChampions) return 0.0;
    const auto limit = static_cast<std::uint32_t>(doc_count);
    double floor = 0.0;
    for (const PrunableTerm& term : terms) floor = std::max(floor, term.column->champion_floor(limit) * term.idf);
    return floor;
}

void ReachTest::collect_reaching(const double* sums, std::size_t begin, std::size_t end, double rest, double bar,
                                 std::vector<std::uint32_t>& out) const {
    std::size_t d = begin;
    // Under such a small bar the comparison is not relied on, and the whole range is passed on.
    if (bar < kSmallestTrusted) {
        for (; d < end; ++d) out.push_back(static_cast<std::uint32_t>(d));
        return;
    }
#if defined(__SSE2__)
    // The operations of below(), in the same order: the same decision for every document.
    const __m128d add = _mm_set1_pd(rest);
    const __m128d widen = _mm_set1_pd(widen_);
    const __m128d high = _mm_set1_pd(bar);
    const auto below_mask = [&](std::size_t at) {
        return _mm_movemask_pd(_mm_cmplt_pd(_mm_mul_pd(_mm_add_pd(_mm_loadu_pd(sums + at), add), widen), high));
    };
    // Four sums are tested per step, in two unaligned pairs; a set bit means that the document
    // falls below the bar.
    for (; d + 4 <= end; d += 4) {
        const int low = below_mask(d);
        const int upper = below_mask(d + 2);
        if ((low & upper) == 3) continue;  // most documents are below
        // With low 3 and upper 1 the mask is 7, so only document d + 3 is added.
        const int mask = low | upper << 2;
        for (int k = 0; k < 4; ++k)
            if ((mask >> k & 1) == 0) out.push_back(static_cast<std::uint32_t>(d + static_cast<std::size_t>(k)));
    }
#endif
    // Takes the last one to three documents after the vector loop, or the whole range without
    // SSE2; out stays ascending.
    for (; d < end; ++d)
        if (!below(sums[d] + rest, bar)) out.push_back(static_cast<std::uint32_t>(d));
}

}  // namespace lexoran::core
