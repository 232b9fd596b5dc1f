#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "core/retrieval/methods/FullArrayScores.hpp"
#include "core/retrieval/methods/TopNMethod.hpp"

namespace lexoran::core {

// The exhaustive evaluation into a full array of scores, ranked block by block from the floor
// earlier attempts learnt: for queries whose lists cover much of the corpus. Always answers.
class FullArrayTopK final : public TopNMethod {
public:
    explicit FullArrayTopK(std::size_t doc_count) : doc_count_(doc_count) {}

    TopNOutcome rank(const TopNQuery& query, const retrieval_cost::Attempt& attempt, std::vector<Ranked>& out) override;

private:
    std::size_t doc_count_;
    std::optional<FullArrayScores> scores_;
};

}  // namespace lexoran::core
