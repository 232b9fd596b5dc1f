#pragma once
#include <cstddef>
#include <vector>

#include "core/retrieval/methods/TopNMethod.hpp"
#include "core/retrieval/methods/pruning/PruningState.hpp"
#include "core/retrieval/methods/pruning/QuantizedTopK.hpp"
#include "core/retrieval/methods/pruning/SweepTopK.hpp"
#include "core/retrieval/methods/pruning/WalkTopK.hpp"

namespace lexoran::core {

// Exact top-n for the queries pruning takes (collect_prunable), by the reading the attempt
// names, or by the cheapest one for `automatic`: the walk, the sweep or the quantized reading,
// over one PruningState. The walk and the sweep start from seeds; an automatic attempt picks
// its reading under the champion floor, then again under the threshold the seeds raised. Gives
// up, doing nothing useful, when the query does not qualify, when fewer than n documents score
// above 0, or when its work passes the budget; it checks the cost of its reading before any.
class PrunedTopK final : public TopNMethod {
public:
    explicit PrunedTopK(std::size_t doc_count) : state_(doc_count), sweep_(doc_count), quantized_(doc_count) {}

    // Another query: nothing an attempt at the last one left is reused.
    void new_query() noexcept { quantized_.new_query(); }

    TopNOutcome rank(const TopNQuery& query, const retrieval_cost::Attempt& attempt, std::vector<Ranked>& out) override;

private:
    // The reading an attempt by `method` takes under `threshold`.
    TopKMethod reading_for(TopKMethod method, double threshold) const;
    std::size_t reading_cost(TopKMethod reading, std::size_t n, double threshold) const;

    PruningState state_;
    WalkTopK walk_;
    SweepTopK sweep_;
    QuantizedTopK quantized_;
};

}  // namespace lexoran::core
