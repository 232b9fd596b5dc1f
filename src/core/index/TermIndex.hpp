#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/build/CountedCorpus.hpp"
#include "core/build/LengthClasses.hpp"
#include "core/edit/CodedSource.hpp"
#include "core/storage/DerivedRows.hpp"
#include "core/storage/DocTermMatrix.hpp"
#include "core/storage/TermTable.hpp"
#include "core/storage/WeightColumn.hpp"
#include "core/text/TermValues.hpp"
#include "core/text/Vocabulary.hpp"
#include "core/util/FileErrors.hpp"
#include "core/util/WorkControl.hpp"

namespace lexoran::core {

// What a model knows of its corpus: the vocabulary, the corpus statistics, the idf of each term,
// each term's weight column and the document-term counts (kept as rows, or derived from the
// columns). Term-keyed members are keyed by ids of `vocab`. Models add their parameters and
// formula; retrieval reads it through a Searcher.
class TermIndex {
public:
    TermIndex() = default;
    // Every member but the lock of put-off checks, and a corpus given by columns (which lives
    // only within one build).
    TermIndex(const TermIndex& other);
    TermIndex& operator=(const TermIndex&) = delete;

    // Term-keyed members a model holds beside these: marked as live, then renumbered, when the
    // vocabulary drops terms nothing holds any more.
    struct ExtraTerms {
        std::function<void(std::vector<std::uint8_t>&)> mark;
        std::function<void(const std::vector<TermId>&)> remap;
    };

    // Drops every member of the corpus (the vocabulary is then compacted by the caller), then
    // takes the statistics of `corpus`: what a build starts from.
    void clear_corpus();
    void adopt(CorpusSource corpus);
    // What clear_corpus, compacting (the terms marked in `kept` staying, in order) and adopt make
    // of this index, made in `built` (empty) without touching this one; old_to_new gets the new id
    // of each kept term (kNoTerm for the others), unless none moves (then it is left empty).
    void adopt_aside(TermIndex& built, const std::vector<std::uint8_t>& kept, CorpusSource corpus,
                     std::vector<TermId>& old_to_new) const;
    // idf(t) = ln(N + 1) − ln(frequency(t) + 0.5) for every term of `frequencies`.
    void set_idf_from(const TermTable<double>& frequencies);

    // Ids in this vocabulary for every term of `terms`, interning new ones.
    std::vector<TermId> import_terms(const Vocabulary& terms);
    template <class T>
    TermTable<T> import_table(TermValues<T> values);
    DocTermMatrix import_rows(DocTermRows rows);

    void compact_vocabulary(const ExtraTerms& extra);
    // After an attribute write: the terms of the values it replaced stay interned until the
    // vocabulary has grown well past what was live at the last compaction (amortised cost).
    bool sparse() const noexcept { return vocab.size() > 2 * compacted_size_ + 1024; }

    // A copy of the counts: rebuilt from the weight columns where a build did not keep the rows.
    DocTermMatrix freq_copy() const;
    std::size_t freq_rows() const noexcept {
        if (given_columns) return doc_count;
        return derived ? derived->rows : freq.rows();
    }
    // Keeps the rows again where a build left them to be rebuilt: before anything but a query, a
    // save or a rebuild of the weights reads them.
    void materialize_freq();
    // Whether the rows can be left to be rebuilt from columns made from `postings`: they must
    // cover every row (`cover_rows`), and every term they hold must get a column.
    bool derivable(const Postings& postings, bool cover_rows) const;

    // Copies every array that views a mapped file into memory of the object's own: done before
    // any change, so that a changed object no longer depends on the file.
    void own_data();
    // Runs every check put off when a mapped index file was opened (ValueError naming what is
    // wrong); afterwards everything may be read.
    void check_mapped() const;
    void check_column(TermId id, const WeightColumn& column) const;
    template <class Checked>
    void check_deferred(const Checked& checked, const std::string& member) const {
        if (!checked.unchecked()) return;
        naming_index_member(member, [&] { checked.check(check_lock_); });
    }
    // Raises ValueError unless dl (when the weights read it) and freq cover the document count.
    void require_document_members(bool reads_dl = true) const;

    LengthClasses length_classes() const { return LengthClasses({dl.data(), doc_count}); }

    // Moves every member of `built` (not the lock) into this index.
    void replace_with(TermIndex&& built) noexcept;
    // The same, a corpus given by columns included: what adopt_aside made, moved in.
    void take_adopted(TermIndex&& built) noexcept {
        replace_with(std::move(built));
        given_columns = std::move(built.given_columns);
    }

    Vocabulary vocab;
    std::size_t doc_count = 0;
    double avgdl = 0.0;
    std::vector<std::uint32_t> dl;
    TermTable<double> df;
    TermTable<double> idf;
    TermTable<WeightColumn> tf;
    DocTermMatrix freq;
    std::optional<DerivedRows> derived;  // freq is empty while set
    // A corpus given by columns, between its adoption and the weights that take it (freq is
    // empty while set).
    std::optional<CodedSource> given_columns;
    // Whether doc_count and dl are what the rows give, as a build leaves them: any change or load
    // makes it false (written members may disagree with the rows). While it holds, derived rows
    // were made by a build, so their places make whole rows (a file's are only known to once rows
    // are rebuilt from them).
    bool statistics_from_rows = false;
    // The build under way on this index (set by whoever holds it alone, never copied or moved
    // with it): its long loops count their steps there and stop when asked.
    WorkControl* work = nullptr;

private:
    std::size_t compacted_size_ = 0;  // vocabulary size after the last compaction
    // Serialises the first uses of arrays whose checks were put off.
    mutable std::mutex check_lock_;
};

template <class T>
TermTable<T> TermIndex::import_table(TermValues<T> values) {
    const std::vector<TermId> ids = import_terms(values.terms);
    TermTable<T> table;
    for (std::size_t i = 0; i < ids.size(); ++i) table.set(ids[i], std::move(values.values[i]));
    return table;
}

}  // namespace lexoran::core
