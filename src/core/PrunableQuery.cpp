/*
 * Prepares a query for pruned ranking: tokens of one column become one term with an upper bound on
 * its product, and the columns' champions give a first score floor.
 */
#include "core/PrunableQuery.hpp"

#include <cmath>

namespace lexoran::core {

// On false both outputs may be partly filled and must not be used. Tokens of one column are taken
// to share an idf, as the first one's is kept.
bool collect_prunable(std::span<const QueryTerm> query, std::size_t doc_count, std::vector<PrunableTerm>& terms,
                      std::vector<std::uint32_t>& token_term) {
    terms.clear();
    token_term.clear();
    for (const QueryTerm& token : query) {
        const WeightColumn& column = *token.column;
        const SparseVector& base = *column.base();
        const double idf = token.idf;
        // Products must be numbers >= 0 and unlisted documents must add exact zeros.
        if (!(idf >= 0.0) || std::isinf(idf) || base.fill != 0.0 || !base.docs.empty() ||
            !column.listed_nonnegative() || column.size() < doc_count)
            return false;
        const double bound = column.listed_max() * idf;
        if (!(bound >= 0.0)) return false;  // an infinite weight times a zero idf
        std::size_t index = 0;
        while (index < terms.size() && terms[index].column != &column) ++index;
        if (index == terms.size()) terms.push_back({&column, idf, bound, 0});
        ++terms[index].tokens;
        token_term.push_back(static_cast<std::uint32_t>(index));
    }
    // Ascending bound; tokens follow their terms to the new places.
    std::vector<std::uint32_t> order(terms.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return terms[a].bound < terms[b].bound; });
    // The inverse of order: bounds 5, 2, 3 give order 1, 2, 0 and rank 2, 0, 1, so tokens of term
    // 0 now point to place 2.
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

double champion_floor(std::span<const PrunableTerm> terms, std::size_t n, std::size_t doc_count) {
    // Zero is still a floor here, since no product is negative.
    if (n > WeightColumn::kChampions) return 0.0;
    const auto limit = static_cast<std::uint32_t>(doc_count);
    double floor = 0.0;
    // A score is at least as large as any single product in it, so a floor for one term holds for
    // whole scores and the largest is the tightest.
    for (const PrunableTerm& term : terms) floor = std::max(floor, term.column->champion_floor(limit) * term.idf);
    return floor;
}

}  // namespace lexoran::core
