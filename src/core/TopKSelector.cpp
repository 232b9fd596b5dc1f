#include "core/TopKSelector.hpp"

namespace lexoran::core {

namespace {
// In steps of the exhaustive evaluation (one posting added into a full array); measured.
constexpr std::size_t kPruningPrice = 15000;
}  // namespace

void TopKSelector::select(std::span<const QueryTerm> query, std::size_t n, std::vector<Ranked>& out) {
    std::size_t listed = 0;
    for (const QueryTerm& term : query) listed += term.column->docs().size();
    // Adding every list into a full array costs about doc_count / 4 + listed steps (clearing
    // and scanning the array are cheap per document). Pruning also pays a fixed price (sorting
    // the terms, lookups in lists not in cache, memory that pushes the full array out of it), so
    // it is tried only for what is left of that once the price is paid.
    const std::size_t exhaustive = doc_count_ / 4 + listed;
    const std::size_t budget = exhaustive > kPruningPrice ? exhaustive - kPruningPrice : 0;
    if (pruned_.select(query, n, budget, out)) return;
    // The listed-only kernel costs a few steps per posting (a wider slot, a test, a list of
    // candidates to rank), the full array doc_count / 4 + listed: measured, the full array wins
    // from about an eighth of the document count on.
    if (listed * 8 >= doc_count_) {
        if (!dense_) dense_.emplace(doc_count_);
        dense_->score(query);
        dense_->select_top(n, pruned_.nth_score_floor(), out);
    } else {
        if (!kernel_) kernel_.emplace(doc_count_);
        kernel_->score(query);
        core::select_top(*kernel_, n, out);
    }
}

}  // namespace lexoran::core
