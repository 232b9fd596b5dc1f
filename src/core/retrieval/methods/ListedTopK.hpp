#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "core/retrieval/methods/ListedScores.hpp"
#include "core/retrieval/methods/TopNMethod.hpp"

namespace lexoran::core {

// The exhaustive evaluation of the listed documents only, merged with the documents that share
// one score: for queries whose lists are short next to the corpus. Always answers.
class ListedTopK final : public TopNMethod {
public:
    explicit ListedTopK(std::size_t doc_count) : doc_count_(doc_count) {}

    TopNOutcome rank(const TopNQuery& query, const retrieval_cost::Attempt& attempt, std::vector<Ranked>& out) override;

private:
    std::size_t doc_count_;
    std::optional<ListedScores> scores_;
};

}  // namespace lexoran::core
