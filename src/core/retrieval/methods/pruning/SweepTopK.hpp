#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/retrieval/PrunableQuery.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/retrieval/methods/FullArrayScores.hpp"
#include "core/retrieval/methods/pruning/PruningState.hpp"

namespace lexoran::core {

// The sweep, for long essential lists: the essential tokens added up in a full array of every
// document, then swept block by block; only the documents whose sums plus the bounds of the
// left-out terms reach the threshold are tested further (PruningState::look_up_rest).
class SweepTopK final {
public:
    explicit SweepTopK(std::size_t doc_count) : doc_count_(doc_count) {}

    // Reads a started, seeded attempt to its end. False when it gives up: over budget (checked
    // once the sums show how many documents must be looked up), or fewer than n documents score
    // above 0.
    bool read(PruningState& state, std::size_t n, WorkBudget& work, std::vector<Ranked>& out);

private:
    // Adds the documents whose sums are the best of the best blocks to the seeds; returns how
    // many were new.
    std::size_t seed_from_sums(PruningState& state, std::size_t n);

    std::size_t doc_count_;
    std::optional<FullArrayScores> sums_;  // the essential sums, per document and block
    std::vector<std::uint32_t> fresh_;     // seed_from_sums's new seeds
    std::vector<std::uint32_t> reaching_;  // the documents whose sums reach the threshold
};

}  // namespace lexoran::core
