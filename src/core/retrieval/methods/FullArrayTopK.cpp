/*
 * Scores every document into an array object created on the first call and kept for later queries,
 * then ranks from the query's floor.
 */
#include "core/retrieval/methods/FullArrayTopK.hpp"

namespace lexoran::core {

TopNOutcome FullArrayTopK::rank(const TopNQuery& query, const retrieval_cost::Attempt& /*attempt*/,
                                std::vector<Ranked>& out) {
    if (!scores_) scores_.emplace(doc_count_);
    scores_->score(query.tokens);
    scores_->rank_by_blocks(query.n, query.nth_score_floor, out);
    return TopNOutcome::by(TopKMethod::full_array);
}

}  // namespace lexoran::core
