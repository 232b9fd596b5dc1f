/*
 * Ranks one query by trying the planned methods in turn until one answers, carrying what a failed
 * attempt learned into the next.
 */
#include "core/retrieval/TopKSelector.hpp"

#include <algorithm>
#include <cmath>

#include "core/retrieval/RetrievalCosts.hpp"

namespace lexoran::core {

TopNMethod& TopKSelector::method_for(TopKMethod method) noexcept {
    switch (method) {
        case TopKMethod::full_array: return full_array_;
        case TopKMethod::listed: return listed_;
        default: return pruned_;  // automatic picks a reading
    }
}

TopKMethod TopKSelector::rank(std::span<const QueryTerm> query, std::size_t n, std::vector<Ranked>& out,
                              TopKMethod method) {
    pruned_.new_query();
    // Minus infinity means that nothing is known yet about the n-th score.
    TopNQuery asked{query, n, -HUGE_VAL};
    TopNOutcome outcome{};
    // The plan ends with an exhaustive method, which always answers.
    for (const retrieval_cost::Attempt& attempt : retrieval_cost::plan(query, doc_count_, method)) {
        outcome = method_for(attempt.method).rank(asked, attempt, out);
        if (outcome.answered) break;
        // An attempt that gives up may still have raised the floor; taking the maximum keeps a
        // later, weaker floor from lowering it.
        asked.nth_score_floor = std::max(asked.nth_score_floor, outcome.nth_score_floor);
    }
    return outcome.method;
}

}  // namespace lexoran::core
