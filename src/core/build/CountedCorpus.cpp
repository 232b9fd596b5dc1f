/*
 * Rebuilds per-field term counts after documents are dropped and appended, and derives corpus
 * statistics from counted rows. The edit feeds kept rows, then added tokens, field by field
 * through one row writer, which renumbers terms by first occurrence and merges repeats within a
 * row. Every surviving or added document closes exactly one row, even an empty one, so row numbers
 * stay aligned with documents. The statistics lean on that merged form: document frequency is just
 * a count of entries.
 */
#include "core/build/CountedCorpus.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace lexoran::core {

namespace {

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// Writes rows over a vocabulary that grows in order of first occurrence.
class CanonicalRows {
public:
    explicit CanonicalRows(Vocabulary& vocabulary) : vocabulary_(vocabulary) {}

    // Ids of another vocabulary are translated through `map` (kNoTerm until first seen).
    void add(const Vocabulary& source, std::vector<TermId>& map, TermId id, std::uint64_t count) {
        // Dropped before interning, so a term seen only with zero counts gets no id in the new
        // vocabulary.
        if (count == 0) return;
        TermId& mapped = map[id];
        if (mapped == kNoTerm) {
            mapped = vocabulary_.intern(source.term(id));
            if (mapped >= row_slot_.size()) {
                row_slot_.resize(mapped + 1, kNoSlot);
                row_of_.resize(mapped + 1, kNoRow);
            }
        }
        // A slot is valid only while its stamp equals the current serial, so closing a row need
        // not clear either array. In a first row, source ids 7, 9, 7 give entries {0,1} and {1,1},
        // then the third call raises the first to {0,2}.
        if (row_of_[mapped] == rows_) {
            std::uint64_t& held = entries_[row_slot_[mapped]].count;
            held += count;
            if (held > kMaxCount) throw std::length_error("a term occurs more than 4294967295 times in one document");
        } else {
            row_of_[mapped] = rows_;
            row_slot_[mapped] = static_cast<std::uint32_t>(entries_.size());
            entries_.push_back({mapped, count});
        }
    }
    void close_row(DocTermMatrix& out) {
        for (const Entry& e : entries_) out.push({e.term, static_cast<std::uint32_t>(e.count)});
        out.close_row();
        entries_.clear();
        // The serial runs on across fields; restarting it would make the second field's first row
        // match stamps left by the first field's.
        ++rows_;
    }

private:
    struct Entry {
        TermId term;
        std::uint64_t count;
    };
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
    static constexpr std::uint64_t kNoRow = ~std::uint64_t{0};

    Vocabulary& vocabulary_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> row_slot_;  // by new id: its place in the current row
    std::vector<std::uint64_t> row_of_;    // by new id: the last row that holds it
    std::uint64_t rows_ = 0;  // rows closed so far: the current row's serial
};

}  // namespace

CountedCorpus edited_corpus(const Vocabulary& vocabulary, std::span<const DocTermMatrix> kept,
                            std::span<const std::uint32_t> removed, const FieldTokenBatch& added) {
    CountedCorpus out;
    out.fields.resize(kept.empty() ? added.fields.size() : kept.size());
    CanonicalRows rows(out.vocabulary);
    // Two maps, because the same id means different terms in the two vocabularies. Both outlive
    // the field loop, so a term keeps one id in every field.
    std::vector<TermId> kept_map(vocabulary.size(), kNoTerm);
    std::vector<TermId> added_map(added.vocabulary.size(), kNoTerm);
    for (std::size_t f = 0; f < out.fields.size(); ++f) {
        DocTermMatrix& field = out.fields[f];
        if (f < kept.size()) {
            const DocTermMatrix& source = kept[f];
            field.reserve(source.rows() - removed.size(), source.entries());
            std::size_t next_removed = 0;
            for (std::size_t d = 0; d < source.rows(); ++d) {
                // One forward pass suffices because removed is ascending and distinct: with {1,3}
                // out of four rows, rows 0 and 2 survive as 0 and 1.
                if (next_removed < removed.size() && removed[next_removed] == d) {
                    ++next_removed;
                    continue;
                }
                for (const TermCount& e : source.row(d)) rows.add(vocabulary, kept_map, e.term, e.count);
                rows.close_row(field);
            }
        }
        if (f < added.fields.size()) {
            const TokenRows& source = added.fields[f];
            for (std::size_t d = 0; d < source.size(); ++d) {
                for (const TermId id : source.row(d)) rows.add(added.vocabulary, added_map, id, 1);
                rows.close_row(field);
            }
        }
    }
    return out;
}

CorpusStatistics count_statistics(DocTermMatrix rows, std::size_t vocabulary_size, WorkControl* work) {
    CorpusStatistics stats;
    const std::size_t n = rows.rows();
    if (n > 0xFFFFFFFFull) throw std::length_error("a corpus holds at most 4294967295 documents");
    stats.doc_count = n;
    stats.dl.reserve(n);
    stats.df_counts.assign(vocabulary_size, 0);
    std::size_t total = 0;
    for (std::size_t d = 0; d < n; ++d) {
        // The mask test needs a power of two; it fires on the last document of each full batch, so
        // a final partial batch is not reported.
        if ((d & (kDocumentsPerCheck - 1)) == kDocumentsPerCheck - 1) checkpoint(work, kDocumentsPerCheck);
        std::uint64_t length = 0;
        for (const TermCount& e : rows.row(d)) {
            length += e.count;
            // Adds one per entry, not e.count: a term listed twice in a row would be counted as
            // two documents.
            ++stats.df_counts[e.term];
        }
        if (length > kMaxCount)
            throw std::length_error("document " + std::to_string(d) + " holds more than 4294967295 tokens");
        stats.dl.push_back(static_cast<std::uint32_t>(length));
        total += length;
    }
    stats.avgdl = static_cast<double>(total) / static_cast<double>(n);
    // Moved only now, since the loop above reads the rows.
    stats.freq = std::move(rows);
    return stats;
}

}  // namespace lexoran::core
