#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/index/TermIndex.hpp"
#include "core/text/TokenBatch.hpp"

namespace lexoran::core {

// Each query's distinct terms as ids of an index's vocabulary (terms it does not know dropped),
// ascending.
struct QueryTermSets {
    std::vector<TermId> ids;
    std::vector<std::uint64_t> ends;

    std::size_t size() const noexcept { return ends.size(); }
    std::span<const TermId> query(std::size_t q) const noexcept {
        const std::uint64_t begin = q == 0 ? 0 : ends[q - 1];
        return {ids.data() + begin, static_cast<std::size_t>(ends[q] - begin)};
    }
};
QueryTermSets own_term_sets(const TermIndex& index, const TokenBatch& queries);

// Whether a document holds a term is read from the document-term counts (a count above 0), not
// from the weights: some models weigh a term in documents that lack it. The counts are a model's
// rows by field where it keeps them per field (`fields`; a document holds a term when any field
// does), else the index's own, kept or derived. Documents past doc_n or the rows hold nothing.
// The index's put-off checks must have passed.
struct CountedTerms {
    const TermIndex& index;
    std::span<const DocTermMatrix* const> fields;
};

// For each query, the documents (ascending) that hold any of its terms.
std::vector<std::vector<std::uint32_t>> documents_containing(const CountedTerms& counts, const QueryTermSets& queries);

// out[q * n + j]: whether document indices[q * n + j] holds any term of query q (an index
// outside the documents: false).
void contains_any(const CountedTerms& counts, const QueryTermSets& queries, const std::int64_t* indices, std::size_t n,
                  std::uint8_t* out);

}  // namespace lexoran::core
