/*
 * Holds the corpus side of a model and keeps its ids consistent while corpora come and go. A
 * corpus enters through adopt, as tokens, as columns or as counted rows, and leaves its
 * statistics, its document frequencies and either rows or pending columns. Counts may thus lie in
 * freq, in given_columns or in derived, and materialize_freq brings them back to freq before code
 * that needs real rows. All term-keyed tables share the ids of vocab, so whatever renumbers terms
 * has to renumber them together.
 */
#include "core/index/TermIndex.hpp"

#include <cmath>
#include <stdexcept>

#include "core/build/Statistics.hpp"
#include "core/index/IndexMessages.hpp"
#include "core/text/QuotedTerm.hpp"

namespace lexoran::core {

TermIndex::TermIndex(const TermIndex& other)
    : vocab(other.vocab),
      doc_count(other.doc_count),
      avgdl(other.avgdl),
      dl(other.dl),
      df(other.df),
      idf(other.idf),
      tf(other.tf),
      freq(other.freq),
      derived(other.derived),
      statistics_from_rows(other.statistics_from_rows),
      compacted_size_(other.compacted_size_) {}

// The vocabulary, doc_count and avgdl stay as they were: adopt overwrites the two numbers, while
// old terms remain interned until a compaction drops them.
void TermIndex::clear_corpus() {
    dl.clear();
    freq.clear();
    derived.reset();
    given_columns.reset();
    df.clear();
    idf.clear();
    tf.clear();
}

void TermIndex::adopt(CorpusSource corpus) {
    CorpusStatistics stats;
    if (auto* tokens = std::get_if<TokenBatch>(&corpus)) {
        if (vocab.empty()) {
            vocab = std::move(tokens->vocabulary);
        } else {
            // The batch numbers terms by its own vocabulary. With a, b known here and a batch
            // vocabulary of b, c, ids becomes 1, 2, so a token 0 turns into 1 and c is appended.
            const std::vector<TermId> ids = import_terms(tokens->vocabulary);
            for (TermId& id : tokens->rows.ids) id = ids[id];
        }
        stats = compute_statistics(tokens->rows, vocab.size(), work);
    } else if (auto* given = std::get_if<ColumnCorpus>(&corpus)) {
        // The columns are taken with the ids they have and are not renumbered, so no term may
        // already occupy an id.
        if (!vocab.empty()) throw std::logic_error("columns are built into an empty object");
        vocab = std::move(given->vocabulary);
        stats.doc_count = given->dl.size();
        std::size_t total = 0;
        for (const std::uint32_t length : given->dl) total += length;
        stats.avgdl = static_cast<double>(total) / static_cast<double>(stats.doc_count);
        stats.dl = std::move(given->dl);
        // A term's list has one posting per document, so its length is the term's document
        // frequency.
        stats.df_counts.assign(given->source.lengths.begin(), given->source.lengths.end());
        given_columns.emplace(std::move(given->source));
    } else {
        auto& counted = std::get<CountedCorpus>(corpus);
        if (counted.fields.size() != 1) throw std::logic_error("a single-field model is built from one field");
        DocTermMatrix rows = std::move(counted.fields[0]);
        if (vocab.empty()) vocab = std::move(counted.vocabulary);
        else rows.remap(import_terms(counted.vocabulary));
        stats = count_statistics(std::move(rows), vocab.size(), work);
    }
    doc_count = stats.doc_count;
    avgdl = stats.avgdl;
    dl = std::move(stats.dl);
    freq = std::move(stats.freq);
    // A model's vocabulary is looked up far more than it grows, and every term pays its room.
    vocab.shrink_to_fit();
    df.reserve(stats.df_counts.size());
    // A term that occurs in no document gets no entry, not a zero; derivable relies on df.contains
    // to tell which terms the build covers.
    for (std::size_t id = 0; id < stats.df_counts.size(); ++id)
        if (stats.df_counts[id] != 0) df.set(static_cast<TermId>(id), static_cast<double>(stats.df_counts[id]));
    statistics_from_rows = true;
}

void TermIndex::adopt_aside(TermIndex& built, const std::vector<std::uint8_t>& kept, CorpusSource corpus,
                            std::vector<TermId>& old_to_new) const {
    std::size_t live = 0;
    for (const std::uint8_t k : kept) live += k;
    // If every term is kept no id moves, so the vocabulary is copied whole and old_to_new is not
    // touched.
    if (live != vocab.size()) {
        old_to_new.assign(vocab.size(), kNoTerm);
        for (TermId id = 0; id < vocab.size(); ++id)
            if (kept[id]) old_to_new[id] = built.vocab.intern(vocab.term(id));
    } else {
        built.vocab = vocab;
    }
    // Set before the new corpus is adopted, so terms it brings count as growth when sparse()
    // compares sizes. Since adopt takes columns only into an empty vocabulary, a ColumnCorpus
    // works here only when no term is kept.
    built.compacted_size_ = live;
    built.adopt(std::move(corpus));
}

void TermIndex::set_idf_from(const TermTable<double>& frequencies) {
    // With 9 documents and a frequency of 1.5 this gives ln 10 − ln 2, about 1.61. A frequency
    // above doc_count + 0.5 makes the idf negative.
    const double log_n1 = std::log(static_cast<double>(doc_count + 1));
    idf.reserve(vocab.size());
    frequencies.for_each([&](TermId id, double value) { idf.set(id, log_n1 - std::log(value + 0.5)); });
}

std::vector<TermId> TermIndex::import_terms(const Vocabulary& terms) {
    std::vector<TermId> ids(terms.size());
    for (TermId id = 0; id < terms.size(); ++id) ids[id] = vocab.intern(terms.term(id));
    return ids;
}

DocTermMatrix TermIndex::import_rows(DocTermRows rows) {
    const std::vector<TermId> ids = import_terms(rows.terms);
    rows.rows.remap(ids);
    return std::move(rows.rows);
}

void TermIndex::compact_vocabulary(const ExtraTerms& extra) {
    // Rows come first: pending or derived counts are still tied to the old ids, and freq would be
    // empty when marked and remapped below.
    materialize_freq();
    std::vector<std::uint8_t> used(vocab.size(), 0);
    df.mark_ids(used);
    idf.mark_ids(used);
    tf.mark_ids(used);
    freq.mark_ids(used);
    if (extra.mark) extra.mark(used);
    std::size_t live = 0;
    for (const std::uint8_t u : used) live += u;
    // Recorded even when nothing is dropped, so that sparse() measures growth from this point.
    compacted_size_ = live;
    if (live == vocab.size()) return;
    Vocabulary kept;
    std::vector<TermId> old_to_new(vocab.size(), kNoTerm);
    // Terms are interned in ascending old id, so the survivors keep their order: used 1, 0, 1 maps
    // old ids 0 and 2 to 0 and 1, and the middle one to kNoTerm.
    for (TermId id = 0; id < vocab.size(); ++id)
        if (used[id]) old_to_new[id] = kept.intern(vocab.term(id));
    df.remap(old_to_new);
    idf.remap(old_to_new);
    tf.remap(old_to_new);
    freq.remap(old_to_new);
    if (extra.remap) extra.remap(old_to_new);
    kept.shrink_to_fit();
    vocab = std::move(kept);
}

void TermIndex::materialize_freq() {
    if (given_columns) {
        freq = given_columns->all().rows(doc_count);
        given_columns.reset();
    }
    if (!derived) return;
    // freq_copy reads derived, so derived is dropped only once the rows exist; if a check or the
    // rebuild throws, it is still there.
    freq = freq_copy();
    derived.reset();
}

DocTermMatrix TermIndex::freq_copy() const {
    check_mapped();
    if (!derived) return freq;
    return naming_index_member("freq", [&] { return derived->rebuild(tf); });
}

bool TermIndex::derivable(const Postings& postings, bool cover_rows) const {
    if (!cover_rows || postings.max_row() > 65536) return false;
    // A term with postings but no df entry rules derivation out, since its counts would have no
    // column to come back from.
    for (TermId id = 0; id < postings.terms(); ++id)
        if (!postings.docs(id).empty() && !df.contains(id)) return false;
    // Derived rows are rebuilt from every column of tf: a written column for a term outside df
    // would outlive the build with no places of its own.
    bool only_built = true;
    tf.for_each([&](TermId id, const WeightColumn&) { only_built = only_built && df.contains(id); });
    return only_built;
}

void TermIndex::own_data() {
    // Cleared before the checks, so the claim is already withdrawn if one of them throws. The
    // checks then run before any array is copied.
    statistics_from_rows = false;
    check_mapped();
    materialize_freq();
    freq.own();
    tf.for_each_mutable([](TermId, WeightColumn& column) { column.own(); });
}

void TermIndex::check_mapped() const {
    check_deferred(freq, "freq");
    tf.for_each([&](TermId id, const WeightColumn& column) { check_column(id, column); });
    // The columns are checked before the derived rows, whose own check is handed tf.
    if (derived && derived->unchecked()) naming_index_member("freq", [&] { derived->check(check_lock_, tf); });
}

void TermIndex::check_column(TermId id, const WeightColumn& column) const {
    // The test is repeated here, ahead of the one in check_deferred, so that the quoted name is
    // built only for a column still unchecked.
    if (column.unchecked()) check_deferred(column, "the weights of term " + quoted_term(vocab.term(id)));
}

void TermIndex::require_document_members(bool reads_dl) const {
    // Only too few entries are refused; a dl or freq longer than doc_count passes.
    if (reads_dl && dl.size() < doc_count) throw std::invalid_argument(too_short("dl", dl.size(), doc_count));
    if (freq_rows() < doc_count) throw std::invalid_argument(too_short("freq", freq_rows(), doc_count));
}

void TermIndex::replace_with(TermIndex&& built) noexcept {
    doc_count = built.doc_count;
    avgdl = built.avgdl;
    dl = std::move(built.dl);
    freq = std::move(built.freq);
    derived = std::move(built.derived);
    df = std::move(built.df);
    idf = std::move(built.idf);
    tf = std::move(built.tf);
    vocab = std::move(built.vocab);
    statistics_from_rows = built.statistics_from_rows;
    compacted_size_ = built.compacted_size_;
}

}  // namespace lexoran::core
