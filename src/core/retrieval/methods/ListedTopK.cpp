/*
 * Keeps one ListedScores from the first call on, so later queries reuse its slots; scoring must
 * come before rank_listed reads them.
 */
#include "core/retrieval/methods/ListedTopK.hpp"

namespace lexoran::core {

TopNOutcome ListedTopK::rank(const TopNQuery& query, const retrieval_cost::Attempt& /*attempt*/,
                             std::vector<Ranked>& out) {
    if (!scores_) scores_.emplace(doc_count_);
    scores_->score(query.tokens);
    rank_listed(*scores_, query.n, out);
    return TopNOutcome::by(TopKMethod::listed);
}

}  // namespace lexoran::core
