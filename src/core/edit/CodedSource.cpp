/*
 * Copies an edited corpus out of its coded columns into new Postings: for each term the surviving
 * postings of the old column, their codes turned back into counts, then those of the added
 * documents.
 */
#include "core/edit/CodedSource.hpp"

namespace lexoran::core {

Postings CodedSource::all() const {
    const std::size_t terms = lengths.size();
    std::vector<std::uint64_t> starts(terms + 1, 0);
    // Lengths 2, 0, 3 give starts 0, 2, 2, 5; the last is the total.
    for (std::size_t id = 0; id < terms; ++id) starts[id + 1] = starts[id] + lengths[id];
    std::vector<std::uint32_t> all_docs(starts.back()), counts(starts.back()), ranks(starts.back());
    // Runs on across terms without consulting starts, so lengths must equal exactly the postings
    // kept plus those added.
    std::uint64_t at = 0;
    for (std::size_t id = 0; id < terms; ++id) {
        for (std::size_t i = 0; i < docs[id].size(); ++i) {
            const std::uint32_t d = doc(docs[id][i]);
            if (d == kRemoved) continue;
            all_docs[at] = d;
            counts[at] = rows->counts[codes[id][i]];
            ranks[at] = rows->place(place_starts[id] + i);
            ++at;
        }
        if (id < added.terms()) {
            const auto added_docs = added.docs(static_cast<TermId>(id));
            const auto added_counts = added.counts(static_cast<TermId>(id));
            const auto added_ranks = added.ranks(static_cast<TermId>(id));
            for (std::size_t j = 0; j < added_docs.size(); ++j, ++at) {
                all_docs[at] = added_docs[j];
                counts[at] = added_counts[j];
                ranks[at] = added_ranks[j];
            }
        }
    }
    return Postings(std::move(starts), std::move(all_docs), std::move(counts), std::move(ranks), max_count, max_row);
}

}  // namespace lexoran::core
