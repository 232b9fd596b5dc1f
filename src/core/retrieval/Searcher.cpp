/*
 * Turns a batch of tokenised queries into columns and idfs of one index, then ranks or scores them
 * against that index. resolve comes first, and its result points into the index's columns, so the
 * index has to stay alive and unchanged while the other methods use it. get_topk and search refuse
 * a too large n before they borrow per-document working memory from the pools. search and
 * score_matrix hand blocks of queries to for_each_block and write each query to its own stretch of
 * the caller's arrays, so no two queries share output.
 */
#include "core/retrieval/Searcher.hpp"

#include <stdexcept>
#include <string>

#include "core/retrieval/FilteredTopK.hpp"
#include "core/text/QuotedTerm.hpp"
#include "core/util/ParallelFor.hpp"

namespace lexoran::core {

ResolvedQueries Searcher::resolve(const TermIndex& index, const TokenBatch& queries) {
    // Document indices are 32-bit; a larger count can only come from writing doc_n.
    if (index.doc_count > 0xFFFFFFFFull) throw std::length_error("doc_n exceeds 4294967295, the largest document count");
    const Vocabulary& local = queries.vocabulary;
    // Indexed by the batch's own term ids, so a term repeated across queries is looked up and
    // checked once. A null column marks a term to be dropped below.
    std::vector<const WeightColumn*> column_of(local.size(), nullptr);
    std::vector<double> idf_of(local.size(), 0.0);
    for (TermId id = 0; id < local.size(); ++id) {
        const TermId own = index.vocab.find(local.term(id));
        if (own == kNoTerm) continue;
        const WeightColumn* column = index.tf.find(own);
        if (column == nullptr) continue;
        // Ranking requires at least doc_count entries in every column, so a short one is refused
        // here, before any query refers to it.
        if (column->size() < index.doc_count)
            throw std::invalid_argument("tf vector of term " + quoted_term(index.vocab.term(own)) + " holds " +
                                        std::to_string(column->size()) + " weights, fewer than doc_n (" +
                                        std::to_string(index.doc_count) + ")");
        index.check_column(own, *column);
        column_of[id] = column;
        // A term with a column but no idf keeps 0.0 and stays in the query.
        if (const double* idf = index.idf.find(own)) idf_of[id] = *idf;
    }
    ResolvedQueries resolved;
    resolved.ends.reserve(queries.rows.size());
    for (std::size_t q = 0; q < queries.rows.size(); ++q) {
        // A token repeated in a query is pushed once per occurrence, so it counts that often in
        // the score.
        for (const TermId id : queries.rows.row(q))
            if (column_of[id] != nullptr) resolved.terms.push_back({column_of[id], idf_of[id]});
        // Pushed even when no term was kept: queries keeping 2, 0 and 3 terms give ends 2, 2, 5,
        // and query(1) is an empty span.
        resolved.ends.push_back(resolved.terms.size());
    }
    return resolved;
}

void Searcher::require_n_within(const TermIndex& index, std::size_t n) {
    if (n > index.doc_count) throw std::out_of_range("Parameter 'n' exceeds the document length.");
}

std::vector<std::vector<Ranked>> Searcher::get_topk(const TermIndex& index, const ResolvedQueries& queries,
                                                    std::size_t n, TopKMethod method,
                                                    std::vector<TopKMethod>* answered_by, WorkControl* work) const {
    require_n_within(index, n);
    const ScratchPool<TopKSelector>::Lease selector = selectors_.acquire(index.doc_count);
    std::vector<std::vector<Ranked>> result(queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q) {
        checkpoint(work);
        const TopKMethod answered = selector->rank(queries.query(q), n, result[q], method);
        if (answered_by != nullptr) answered_by->push_back(answered);
    }
    return result;
}

void Searcher::search(const TermIndex& index, const ResolvedQueries& queries, std::size_t n,
                      const QueryFilters& filters, std::size_t threads, double* scores,
                      std::int64_t* indices, WorkControl* work) const {
    // Both checks come before the first write, so a rejected call leaves scores and indices
    // untouched.
    require_n_within(index, n);
    filters.check(index.doc_count, queries.size());
    const std::size_t doc_count = index.doc_count;
    const auto write_row = [&](std::size_t q, const std::vector<Ranked>& ranked) {
        // With n = 3, query 2 starts at element 6 of both arrays.
        write_ranked_row(ranked, n, scores + q * n, indices + q * n);
    };
    if (filters.empty()) {
        // get_topk's own path, query by query, so that every row is bit for bit its answer.
        for_each_block(queries.size(), threads, [&] {
            // The lease and the row buffer belong to the inner lambda, so each one the factory
            // makes works on its own memory and reuses it from query to query.
            return [&, selector = selectors_.acquire(doc_count), ranked = std::vector<Ranked>()](
                       std::size_t first, std::size_t last) mutable {
                for (std::size_t q = first; q < last; ++q) {
                    checkpoint(work);
                    selector->rank(queries.query(q), n, ranked);
                    write_row(q, ranked);
                }
            };
        });
        return;
    }
    for_each_block(queries.size(), threads, [&] {
        return [&, listed = listed_scores_.acquire(doc_count), ranked = std::vector<Ranked>()](
                   std::size_t first, std::size_t last) mutable {
            for (std::size_t q = first; q < last; ++q) {
                checkpoint(work);
                listed->score(queries.query(q));
                // The filter is applied after scoring, so it decides which documents may be
                // ranked, not what they score.
                rank_allowed(*listed, filters.of(q), n, ranked);
                write_row(q, ranked);
            }
        };
    });
}

void Searcher::score_matrix(const TermIndex& index, const ResolvedQueries& queries, std::size_t threads,
                            double* out, WorkControl* work) const {
    const std::size_t doc_count = index.doc_count;
    for_each_block(queries.size(), threads, [&] {
        return [&, listed = listed_scores_.acquire(doc_count)](std::size_t first, std::size_t last) {
            for (std::size_t q = first; q < last; ++q) {
                checkpoint(work);
                listed->score(queries.query(q));
                // Rows are doc_count wide, so out needs queries.size() * doc_count elements.
                listed->write_dense(out + q * doc_count);
            }
        };
    });
}

}  // namespace lexoran::core
