#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/retrieval/methods/BlockMaxTopK.hpp"
#include "core/retrieval/methods/FullArrayScores.hpp"
#include "core/retrieval/methods/ListedScores.hpp"
#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/TopK.hpp"

namespace lexoran::core {

// The exact methods that rank a query's first n documents. `automatic` picks the cheapest by
// the cost model; the others force one, for tests (forced pruning has no budget and falls back
// as usual when the query does not qualify or pruning cannot prove its answer).
enum class TopKMethod { automatic, walk, sweep, quantized, full_array, listed };

// The first n documents of a query in ranking order, by whichever exact method is cheapest for
// it: pruning, a full array of scores, or scores of the listed documents only. The per-document
// memory each method needs is made on first use and kept for later queries.
class TopKSelector {
public:
    explicit TopKSelector(std::size_t doc_count) : doc_count_(doc_count), block_max_(doc_count) {}

    std::size_t doc_count() const noexcept { return doc_count_; }

    // Every column must hold at least doc_count entries; n <= doc_count. Returns the method that
    // answered (never automatic); every method gives the same answer.
    TopKMethod rank(std::span<const QueryTerm> query, std::size_t n, std::vector<Ranked>& out,
                    TopKMethod method = TopKMethod::automatic);

private:
    std::size_t doc_count_;
    BlockMaxTopK block_max_;
    std::optional<ListedScores> listed_;
    std::optional<FullArrayScores> full_array_;
};

}  // namespace lexoran::core
