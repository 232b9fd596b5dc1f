#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/index/TermIndex.hpp"
#include "core/retrieval/DocumentFilter.hpp"
#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/retrieval/TopKSelector.hpp"
#include "core/retrieval/methods/ListedScores.hpp"
#include "core/text/TokenBatch.hpp"
#include "core/util/ScratchPool.hpp"

namespace lexoran::core {

// A batch of queries in the terms of one index: each query's columns and idfs, query after query.
struct ResolvedQueries {
    std::vector<QueryTerm> terms;
    std::vector<std::uint64_t> ends;  // where each query's terms end

    std::size_t size() const noexcept { return ends.size(); }
    std::span<const QueryTerm> query(std::size_t q) const noexcept {
        const std::uint64_t begin = q == 0 ? 0 : ends[q - 1];
        return {terms.data() + begin, static_cast<std::size_t>(ends[q] - begin)};
    }
};

// Retrieval over a TermIndex it does not change: queries resolved into its columns, ranked or
// scored. Holds only the per-document working memory of retrieval, kept between calls (made on
// first use, lent to one thread at a time); a copy starts without any.
class Searcher {
public:
    Searcher() = default;
    Searcher(const Searcher&) : Searcher() {}
    Searcher& operator=(const Searcher&) = delete;

    // The queries' terms that the index holds a column for (ValueError for a column shorter than
    // the document count, or one whose put-off checks fail).
    static ResolvedQueries resolve(const TermIndex& index, const TokenBatch& queries);
    // IndexError where n exceeds the document count.
    static void require_n_within(const TermIndex& index, std::size_t n);

    // `method` forces one top-n method (tests); `answered_by`, when given, receives the method
    // that answered each query.
    std::vector<std::vector<Ranked>> get_topk(const TermIndex& index, const ResolvedQueries& queries, std::size_t n,
                                              TopKMethod method = TopKMethod::automatic,
                                              std::vector<TopKMethod>* answered_by = nullptr,
                                              WorkControl* work = nullptr) const;
    // The first n documents of each query that `filters` allows (all when empty), row by row into
    // scores and indices (n per query; short rows padded with NaN and -1), the queries spread over
    // up to `threads` threads. Unfiltered rows are exactly get_topk's.
    void search(const TermIndex& index, const ResolvedQueries& queries, std::size_t n, const QueryFilters& filters,
                std::size_t threads, double* scores, std::int64_t* indices, WorkControl* work = nullptr) const;
    // Every query's scores as get_scores gives them, doc_count per query, row by row into out.
    void score_matrix(const TermIndex& index, const ResolvedQueries& queries, std::size_t threads, double* out,
                      WorkControl* work = nullptr) const;

    // Calls visit(scores) once per query, in order, with the query scored into ListedScores.
    template <class Visit>
    static void score_queries(const TermIndex& index, const ResolvedQueries& queries, Visit&& visit,
                              WorkControl* work = nullptr) {
        ListedScores scores(index.doc_count);
        for (std::size_t q = 0; q < queries.size(); ++q) {
            checkpoint(work);
            scores.score(queries.query(q));
            visit(scores);
        }
    }

private:
    mutable ScratchPool<TopKSelector> selectors_;
    // Scores of the listed documents, for filtered searches and score matrices (one per thread).
    mutable ScratchPool<ListedScores> listed_scores_;
};

}  // namespace lexoran::core
