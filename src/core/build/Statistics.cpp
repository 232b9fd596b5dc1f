/*
 * Counts a tokenized corpus in one pass: each document's tokens become term counts in order of
 * first occurrence, and the finished row feeds both the matrix and the document frequencies. The
 * scratch arrays span the whole vocabulary and are not cleared between documents, since each entry
 * records which document wrote it.
 */
#include "core/build/Statistics.hpp"

#include <stdexcept>

namespace lexoran::core {

CorpusStatistics compute_statistics(const TokenRows& corpus, std::size_t vocabulary_size, WorkControl* work) {
    CorpusStatistics stats;
    const std::size_t n = corpus.size();
    // The limit also keeps every document number below 0xFFFFFFFF, which marks a term not seen
    // yet.
    if (n > 0xFFFFFFFFull) throw std::length_error("a corpus holds at most 4294967295 documents");
    stats.doc_count = n;
    stats.dl.reserve(n);
    stats.freq.reserve(n, corpus.ids.size());
    stats.df_counts.assign(vocabulary_size, 0);

    // Where a term sits in the current row: avoids a hash map per document.
    std::vector<std::uint32_t> seen_in(vocabulary_size, 0xFFFFFFFFu);
    std::vector<std::uint32_t> slot(vocabulary_size, 0);
    std::vector<TermCount> row;
    std::size_t total = 0;
    for (std::size_t d = 0; d < n; ++d) {
        if ((d & (kDocumentsPerCheck - 1)) == kDocumentsPerCheck - 1) checkpoint(work, kDocumentsPerCheck);
        const auto tokens = corpus.row(d);
        total += tokens.size();
        stats.dl.push_back(static_cast<std::uint32_t>(tokens.size()));
        row.clear();
        for (const TermId id : tokens) {
            if (seen_in[id] != d) {
                seen_in[id] = static_cast<std::uint32_t>(d);
                slot[id] = static_cast<std::uint32_t>(row.size());
                row.push_back({id, 1});
            } else {
                ++row[slot[id]].count;
            }
        }
        // A row holds a term once, so tokens 5 7 5 add 2 to its count but only 1 to its document
        // frequency.
        for (const TermCount& e : row) {
            stats.freq.push(e);
            ++stats.df_counts[e.term];
        }
        stats.freq.close_row();
    }
    stats.avgdl = static_cast<double>(total) / static_cast<double>(n);
    return stats;
}

}  // namespace lexoran::core
