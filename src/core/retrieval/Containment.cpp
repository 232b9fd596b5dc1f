/*
 * Finds which documents hold any of a query's terms, either as one ascending list per query or as
 * flags for given document indices. own_term_sets first turns a token batch into sorted, distinct
 * ids of the index's vocabulary, and the binary searches here rely on that order.
 * documents_containing and contains_any then choose their source in the same order: per-field rows
 * when given, else the index's own rows, else the weight columns when the rows are derived.
 */
#include "core/retrieval/Containment.hpp"

#include <algorithm>

namespace lexoran::core {

namespace {

// Where the rows were not kept, every coded column lists each of its term's postings.
const WeightColumn* posting_column(const TermIndex& index, TermId id) {
    // Reads index.derived without a test, so callers come here only while it is set. Null means
    // the term has no postings to read, even if tf has a column for it.
    if (!index.derived->starts.contains(id)) return nullptr;
    return index.tf.find(id);
}

// `terms` must be ascending, as own_term_sets leaves each query. A row stored with a zero count
// does not make the document a holder.
bool row_holds_any(const DocTermMatrix& rows, std::size_t d, std::span<const TermId> terms) {
    if (d >= rows.rows()) return false;
    for (const TermCount& entry : rows.row(d))
        if (entry.count > 0 && std::binary_search(terms.begin(), terms.end(), entry.term)) return true;
    return false;
}

// Relies on the column listing its documents in ascending order.
bool column_holds(const WeightColumn& column, std::uint32_t d) {
    const auto docs = column.docs();
    return std::binary_search(docs.begin(), docs.end(), d);
}

}  // namespace

QueryTermSets own_term_sets(const TermIndex& index, const TokenBatch& queries) {
    std::vector<TermId> own(queries.vocabulary.size());
    // Each distinct batch term is looked up once here, so a token repeated across queries costs
    // only an array read below.
    for (TermId id = 0; id < own.size(); ++id) own[id] = index.vocab.find(queries.vocabulary.term(id));
    QueryTermSets sets;
    sets.ends.reserve(queries.rows.size());
    for (std::size_t q = 0; q < queries.rows.size(); ++q) {
        // All queries share one id array. Sorting and erasing from `begin` on touches only this
        // query's tail, so the ends already recorded stay valid.
        const std::size_t begin = sets.ids.size();
        for (const TermId id : queries.rows.row(q))
            if (own[id] != kNoTerm) sets.ids.push_back(own[id]);
        std::sort(sets.ids.begin() + static_cast<std::ptrdiff_t>(begin), sets.ids.end());
        sets.ids.erase(std::unique(sets.ids.begin() + static_cast<std::ptrdiff_t>(begin), sets.ids.end()),
                       sets.ids.end());
        // Recorded even when no id was added, so query numbers stay aligned: own ids {7, 3, 7} and
        // then none give ids 3, 7 and ends 2, 2.
        sets.ends.push_back(sets.ids.size());
    }
    return sets;
}

namespace {

// For each query, the documents of `rows` that hold any of its terms, appended (ascending) to
// result: one pass over the rows for the whole batch, each term knowing the queries that hold it.
void scan_rows(const DocTermMatrix& rows, std::size_t documents, std::size_t vocabulary_size,
               const QueryTermSets& queries, std::vector<std::vector<std::uint32_t>>& result) {
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    // Heads of linked lists threaded through next_pair. If queries 0 and 1 both hold term 5, they
    // make pairs 0 and 1: first_pair[5] is 1, next_pair[1] is 0 and next_pair[0] is kNone.
    std::vector<std::uint32_t> first_pair(vocabulary_size, kNone);
    std::vector<std::uint32_t> next_pair;  // per (query, term) pair: the term's next pair
    std::vector<std::uint32_t> pair_query;
    for (std::size_t q = 0; q < queries.size(); ++q)
        for (const TermId id : queries.query(q)) {
            pair_query.push_back(static_cast<std::uint32_t>(q));
            next_pair.push_back(first_pair[id]);
            first_pair[id] = static_cast<std::uint32_t>(pair_query.size() - 1);
        }
    if (pair_query.empty()) return;
    for (std::size_t d = 0; d < std::min(documents, rows.rows()); ++d)
        for (const TermCount& entry : rows.row(d)) {
            // The bound on the term id keeps the read of first_pair inside its array.
            if (entry.count == 0 || entry.term >= vocabulary_size) continue;
            for (std::uint32_t pair = first_pair[entry.term]; pair != kNone; pair = next_pair[pair]) {
                std::vector<std::uint32_t>& docs = result[pair_query[pair]];
                // One scan visits documents in ascending order, so a second hit in the same row
                // can only repeat the last entry.
                if (docs.empty() || docs.back() != d) docs.push_back(static_cast<std::uint32_t>(d));
            }
        }
}

void sort_unique(std::vector<std::uint32_t>& docs) {
    std::sort(docs.begin(), docs.end());
    docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
}

}  // namespace

std::vector<std::vector<std::uint32_t>> documents_containing(const CountedTerms& counts, const QueryTermSets& queries) {
    const TermIndex& index = counts.index;
    std::vector<std::vector<std::uint32_t>> result(queries.size());
    if (!counts.fields.empty()) {
        // Each field appends its own ascending run: {1, 4} and then {1, 2} leave 1, 4, 1, 2, which
        // sort_unique turns into 1, 2, 4. A single field needs no such step.
        for (const DocTermMatrix* rows : counts.fields) scan_rows(*rows, index.doc_count, index.vocab.size(), queries, result);
        if (counts.fields.size() > 1)
            for (std::vector<std::uint32_t>& docs : result) sort_unique(docs);
        return result;
    }
    if (!index.derived) {
        scan_rows(index.freq, index.doc_count, index.vocab.size(), queries, result);
        return result;
    }
    const std::size_t documents = std::min<std::size_t>(index.doc_count, index.derived->rows);
    for (std::size_t q = 0; q < queries.size(); ++q) {
        std::vector<std::uint32_t>& docs = result[q];
        for (const TermId id : queries.query(q))
            if (const WeightColumn* column = posting_column(index, id))
                for (const std::uint32_t d : column->docs())
                    if (d < documents) docs.push_back(d);
        // The columns were appended term after term, so a document holding two of the terms
        // appears twice until this merges them.
        sort_unique(docs);
    }
    return result;
}

void contains_any(const CountedTerms& counts, const QueryTermSets& queries, const std::int64_t* indices, std::size_t n,
                  std::uint8_t* out) {
    const TermIndex& index = counts.index;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const std::span<const TermId> terms = queries.query(q);
        for (std::size_t j = 0; j < n; ++j) {
            const std::int64_t d = indices[q * n + j];
            bool holds = false;
            // A negative index, such as the -1 that pads a ranked row, is answered false without
            // reading any counts.
            if (d >= 0 && static_cast<std::uint64_t>(d) < index.doc_count) {
                const auto doc = static_cast<std::size_t>(d);
                if (!counts.fields.empty()) {
                    for (const DocTermMatrix* rows : counts.fields) holds = holds || row_holds_any(*rows, doc, terms);
                } else if (!index.derived) {
                    holds = row_holds_any(index.freq, doc, terms);
                } else if (doc < index.derived->rows) {
                    for (const TermId id : terms) {
                        const WeightColumn* column = posting_column(index, id);
                        if (column != nullptr && column_holds(*column, static_cast<std::uint32_t>(doc))) {
                            holds = true;
                            break;
                        }
                    }
                }
            }
            out[q * n + j] = holds ? 1 : 0;
        }
    }
}

}  // namespace lexoran::core
