#include "core/TopKSelector.hpp"

namespace lexoran::core {

void TopKSelector::select(std::span<const QueryTerm> query, std::size_t n, std::vector<Ranked>& out) {
    std::size_t listed = 0;
    for (const QueryTerm& term : query) listed += term.column->docs().size();
    // Adding every list into a full array costs about doc_count / 4 + listed steps (clearing
    // and scanning the array are cheap per document); pruning gives up when it would cost more.
    if (pruned_.select(query, n, doc_count_ / 4 + listed, out)) return;
    if (listed * 4 >= doc_count_) {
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
