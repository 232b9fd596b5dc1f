#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/retrieval/TopKMethod.hpp"
#include "core/retrieval/methods/FullArrayTopK.hpp"
#include "core/retrieval/methods/ListedTopK.hpp"
#include "core/retrieval/methods/pruning/PrunedTopK.hpp"

namespace lexoran::core {

// The first n documents of a query in ranking order, by whichever exact method is cheapest for
// it: pruning, a full array of scores, or scores of the listed documents only. The per-document
// memory each method needs is made on first use and kept for later queries.
class TopKSelector {
public:
    explicit TopKSelector(std::size_t doc_count)
        : doc_count_(doc_count), pruned_(doc_count), full_array_(doc_count), listed_(doc_count) {}

    std::size_t doc_count() const noexcept { return doc_count_; }

    // Every column must hold at least doc_count entries; n <= doc_count. Returns the method that
    // answered (never automatic); every method gives the same answer.
    TopKMethod rank(std::span<const QueryTerm> query, std::size_t n, std::vector<Ranked>& out,
                    TopKMethod method = TopKMethod::automatic);

private:
    TopNMethod& method_for(TopKMethod method) noexcept;

    std::size_t doc_count_;
    PrunedTopK pruned_;
    FullArrayTopK full_array_;
    ListedTopK listed_;
};

}  // namespace lexoran::core
