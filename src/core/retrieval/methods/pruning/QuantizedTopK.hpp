#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/retrieval/PrunableQuery.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/retrieval/methods/pruning/PruningState.hpp"
#include "core/retrieval/methods/pruning/QuantizedSums.hpp"

namespace lexoran::core {

// The quantized reading: every term added up approximately in float (QuantizedSums), the
// threshold raised from the n-th largest of those sums, and only the documents whose sums can
// reach it scored exactly. Takes no seeds: it finds its own threshold in its sums.
class QuantizedTopK final {
public:
    explicit QuantizedTopK(std::size_t doc_count) : doc_count_(doc_count) {}

    // Another query: the sums held are not its own.
    void new_query() noexcept { sums_of_query_ = false; }

    // Reads a started attempt to its end. False when it gives up: sums it cannot make, over
    // budget (checked once the sums show how many documents must be scored), or fewer than n
    // documents score above 0.
    bool read(PruningState& state, std::size_t n, WorkBudget& work, std::vector<Ranked>& out);

private:
    // The documents of blocks whose maxima reach `cut` with sums that do, ascending.
    std::span<std::uint32_t> passing(float cut);

    std::size_t doc_count_;
    std::optional<QuantizedSums> sums_;
    // sums_ holds the current query's sums, made by an earlier attempt at it: a later attempt
    // (with a larger budget) takes them as they are.
    bool sums_of_query_ = false;
    std::vector<std::uint32_t> passing_;  // grown once to the document count: see passing()
    std::vector<float> reaching_sums_;    // the sums of the passing documents, for many wanted
    std::vector<float> nth_high_;         // and working memory to find the n-th largest
    std::vector<Ranked> many_;            // the documents scored, for many wanted
    std::vector<Ranked> ranked_scratch_;  // and working memory to rank them
};

}  // namespace lexoran::core
