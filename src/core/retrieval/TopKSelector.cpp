#include "core/retrieval/TopKSelector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/retrieval/RetrievalCosts.hpp"

namespace lexoran::core {

TopKMethod TopKSelector::rank(std::span<const QueryTerm> query, std::size_t n, std::vector<Ranked>& out,
                              TopKMethod method) {
    std::size_t listed = 0;
    std::size_t adding = 0;  // what adding the tokens costs, as postings
    for (const QueryTerm& term : query) {
        const std::size_t postings = term.column->docs().size();
        listed += postings;
        adding += retrieval_cost::adding_cost(term.column->whole_if_common(), doc_count_, postings);
    }
    double floor = -HUGE_VAL;
    const bool prunes = method == TopKMethod::walk || method == TopKMethod::sweep || method == TopKMethod::quantized ||
                        (method == TopKMethod::automatic && doc_count_ >= retrieval_cost::kPruningFromDocuments);
    if (prunes) {
        using Reading = BlockMaxTopK::Reading;
        const bool forced = method != TopKMethod::automatic;
        const Reading reading = !forced                         ? Reading::automatic
                                : method == TopKMethod::walk    ? Reading::walk
                                : method == TopKMethod::sweep   ? Reading::sweep
                                                                : Reading::quantized;
        const std::size_t budget = forced ? std::numeric_limits<std::size_t>::max()
                                          : retrieval_cost::pruning_budget(doc_count_, adding);
        const PruningOutcome outcome = block_max_.try_rank(query, n, budget, out, reading);
        if (outcome.answered) {
            switch (block_max_.last_reading()) {
                case Reading::walk: return TopKMethod::walk;
                case Reading::sweep: return TopKMethod::sweep;
                default: return TopKMethod::quantized;
            }
        }
        floor = outcome.nth_score_floor;
    }
    const bool full_array = method == TopKMethod::full_array ||
                            (method != TopKMethod::listed && retrieval_cost::full_array_pays(doc_count_, listed));
    if (full_array && method == TopKMethod::automatic && prunes) {
        // Approximate sums of every document cost a fraction of exact ones where the common terms
        // are kept as levels; tried when its cost, lookups included, stays below the exhaustive
        // evaluation's (it checks that before any work). Sums the first try made are kept.
        const PruningOutcome outcome = block_max_.try_rank(query, n, retrieval_cost::exhaustive(doc_count_, adding), out,
                                                           BlockMaxTopK::Reading::quantized, true);
        if (outcome.answered) return TopKMethod::quantized;
        floor = std::max(floor, outcome.nth_score_floor);
    }
    if (full_array) {
        if (!full_array_) full_array_.emplace(doc_count_);
        full_array_->score(query);
        full_array_->rank_by_blocks(n, floor, out);
        return TopKMethod::full_array;
    }
    if (!listed_) listed_.emplace(doc_count_);
    listed_->score(query);
    rank_listed(*listed_, n, out);
    return TopKMethod::listed;
}

}  // namespace lexoran::core
