#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// Scores of one query at a time against `doc_count` documents, exactly as the dense evaluation
// forms them (start at 0.0, add weight × idf token by token), kept only for the documents that
// some token's column lists explicitly. All other documents share one score.
class ListedScores {
public:
    explicit ListedScores(std::size_t doc_count);

    // Every column must hold at least doc_count entries.
    void score(std::span<const QueryTerm> terms);

    double shared_score() const noexcept { return shared_; }
    std::span<const std::uint32_t> candidates() const noexcept { return candidates_; }
    double score_of(std::uint32_t doc) const noexcept { return is_candidate(doc) ? slots_[doc].score : shared_; }
    bool is_candidate(std::uint32_t doc) const noexcept { return slots_[doc].query == query_; }
    std::size_t doc_count() const noexcept { return doc_count_; }

    void write_dense(double* out) const;

private:
    // Everything kept per document, together: one cache line touched per visit.
    struct Slot {
        double score;
        std::uint32_t query;  // == query_ for current candidates
        std::uint32_t token;  // == token_ for documents listed by the current token
    };

    void visit(std::uint32_t doc, double product, bool mark);
    void next_query();
    void next_token();

    std::size_t doc_count_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> candidates_;
    std::uint32_t query_ = 0;
    std::uint32_t token_ = 0;
    double shared_ = 0.0;
};

// The first n documents of the last query scored in ranking order (n <= doc_count): the
// candidates ranked, merged with the documents that share one score.
void rank_listed(const ListedScores& scores, std::size_t n, std::vector<Ranked>& out);

}  // namespace lexoran::core
