#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/DenseScores.hpp"
#include "core/PrunedTopK.hpp"
#include "core/ScoreKernel.hpp"
#include "core/TopK.hpp"

namespace lexoran::core {

// The first n documents of a query in ranking order, by whichever exact method is cheapest for
// it: pruning, a full array of scores, or scores of the listed documents only. The per-document
// memory each method needs is made on first use and kept for later queries.
class TopKSelector {
public:
    explicit TopKSelector(std::size_t doc_count) : doc_count_(doc_count), pruned_(doc_count) {}

    std::size_t doc_count() const noexcept { return doc_count_; }

    // Every column must hold at least doc_count entries; n <= doc_count.
    void select(std::span<const QueryTerm> query, std::size_t n, std::vector<Ranked>& out);

private:
    std::size_t doc_count_;
    PrunedTopK pruned_;
    std::optional<ScoreKernel> kernel_;
    std::optional<DenseScores> dense_;
};

}  // namespace lexoran::core
