#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/edit/BlockEdit.hpp"
#include "core/build/ColumnBuilder.hpp"
#include "core/build/CountedCorpus.hpp"
#include "core/storage/DerivedRows.hpp"
#include "core/storage/DocTermMatrix.hpp"
#include "core/retrieval/DocumentFilter.hpp"
#include "core/build/LengthClasses.hpp"
#include "core/retrieval/methods/ListedScores.hpp"
#include "core/build/PairCodes.hpp"
#include "core/storage/TermTable.hpp"
#include "core/text/TermValues.hpp"
#include "core/text/TokenBatch.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/util/ScratchPool.hpp"
#include "core/retrieval/TopKSelector.hpp"
#include "core/text/Vocabulary.hpp"
#include "core/storage/WeightColumn.hpp"
#include "model/Errors.hpp"
#include "model/Snapshot.hpp"
#include "model/TermImport.hpp"

namespace lexoran::model {

using core::TermId;

// Corpus statistics, inverse document frequencies, per-term weights and retrieval, shared by
// every model. Term-keyed members are keyed by ids of the object's own vocabulary.
class Base {
public:
    Base() = default;
    Base& operator=(const Base&) = delete;
    virtual ~Base() = default;

    // A copy of every member (not the lock, not retrieval's working memory): what a save
    // converts after the object's lock is given back.
    virtual std::unique_ptr<Base> clone() const { return std::unique_ptr<Base>(new Base(*this)); }

    void init(core::CorpusSource corpus);
    void set_idf();

    // Documents appended to the corpus, or removed from it (indices into it; negative ones count
    // from the end): the object becomes what set_model on the edited corpus, with the object's
    // own parameters, makes of a fresh object. The corpus is what freq holds. Nothing changes
    // unless the edit is valid and the build succeeds. Single-field models take one field.
    void add_documents(core::FieldTokenBatch added);
    void remove_documents(const std::vector<std::int64_t>& indices);

    // Calls visit(scores) once per query, in order, with the query scored into ListedScores.
    template <class Visit>
    void score_queries(const core::TokenBatch& queries, Visit&& visit) const;

    // `method` forces one top-n method (tests); `answered_by`, when given, receives the method
    // that answered each query.
    std::vector<std::vector<core::Ranked>> get_topk(const core::TokenBatch& queries, std::size_t n,
                                                    core::TopKMethod method = core::TopKMethod::automatic,
                                                    std::vector<core::TopKMethod>* answered_by = nullptr) const;

    // What search() and score_matrix() check before anything else, for callers that allocate the
    // output first: the queries resolve, and n does not exceed the document count.
    void check_search(const core::TokenBatch& queries, std::size_t n) const;
    // The first n documents of each query that `filters` allows (all when empty), row by row into
    // scores and indices (n per query; short rows padded with NaN and -1), the queries spread over
    // up to `threads` threads. Unfiltered rows are exactly get_topk's.
    void search(const core::TokenBatch& queries, std::size_t n, const core::QueryFilters& filters,
                std::size_t threads, double* scores, std::int64_t* indices) const;
    // Every query's scores as get_scores gives them, doc_count() per query, row by row into out.
    void score_matrix(const core::TokenBatch& queries, std::size_t threads, double* out) const;

    // What Base.set_tf and Base.set_model do from Python: nothing, unless the object is of the one
    // model whose weights take exactly (k, b), BM25, which overrides them.
    virtual void set_tf_slot(double, double) {}
    virtual void set_model_slot(core::TokenBatch, double, double) {}

    // The model file (or, for the whole object, every member): each member under its key, in file
    // order (empty: nothing to save). Raises ValueError where the members disagree in size, since
    // such a file could not be loaded.
    virtual Snapshot snapshot(Extent extent = Extent::model_file) const;
    // The keys a load converts, in the order it reads them (empty: a load reads nothing).
    virtual std::vector<FileKey> file_keys(Extent extent = Extent::model_file) const;
    // Checks the converted members (ValueError naming the key), then replaces the object's
    // members with them; nothing changes unless every check passes and every allocation succeeds.
    virtual void restore(LoadedMembers& loaded, Extent extent = Extent::model_file);

    // Copies every array that views a mapped file into memory of the object's own: done before
    // any change, so that a changed object no longer depends on the file.
    virtual void own_data();
    // Runs every check put off when a mapped index file was opened (ValueError naming what is
    // wrong); afterwards everything may be read.
    virtual void check_mapped() const;

    std::shared_mutex& guard() const noexcept { return guard_; }

    const core::Vocabulary& vocabulary() const noexcept { return vocab_; }
    std::size_t doc_count() const noexcept { return doc_count_; }
    double avgdl() const noexcept { return avgdl_; }
    const std::vector<std::uint32_t>& dl() const noexcept { return dl_; }
    const core::TermTable<double>& df() const noexcept { return df_; }
    const core::TermTable<double>& idf() const noexcept { return idf_; }
    // Checked first where they view a mapped file whose checks were put off (ValueError).
    const core::TermTable<core::WeightColumn>& tf() const {
        check_mapped();
        return tf_;
    }
    // A copy: rebuilt from the weight columns where a build did not keep the rows.
    core::DocTermMatrix freq() const;
    std::size_t freq_rows() const noexcept {
        if (given_columns_) return doc_count_;
        return derived_ ? derived_->rows : freq_.rows();
    }

    void set_doc_count(std::size_t n) noexcept { doc_count_ = n; }
    void set_avgdl(double value) noexcept { avgdl_ = value; }
    void set_dl(std::vector<std::uint32_t> value) noexcept { dl_ = std::move(value); }
    void set_df(core::TermDoubles value) {
        df_ = import_table(std::move(value));
        compact_if_sparse();
    }
    void set_idf_table(core::TermDoubles value) {
        idf_ = import_table(std::move(value));
        compact_if_sparse();
    }
    void set_tf_table(core::TermColumns value) {
        tf_ = import_table(std::move(value));
        compact_if_sparse();
    }
    void set_freq(core::DocTermRows value);

protected:
    Base(const Base& other)
        : vocab_(other.vocab_),
          doc_count_(other.doc_count_),
          avgdl_(other.avgdl_),
          dl_(other.dl_),
          df_(other.df_),
          idf_(other.idf_),
          tf_(other.tf_),
          freq_(other.freq_),
          derived_(other.derived_),
          statistics_from_rows_(other.statistics_from_rows_),
          compacted_size_(other.compacted_size_) {}

    // Runs a put-off check, naming `member` in its error.
    template <class Checked>
    void check_deferred(const Checked& checked, const std::string& member) const;
    void check_column(TermId id, const core::WeightColumn& column) const;

    // Keeps freq's rows again where a build left them to be rebuilt: before anything but a query,
    // a save or a rebuild of the weights reads them.
    void materialize_freq();

    // The corpus as the object keeps it: each field's rows, in the object's term ids (ValueError
    // where the members disagree on its size).
    virtual std::vector<core::DocTermMatrix> corpus_fields() const;
    // A fresh object of the same class and parameters, built from `corpus` as set_model builds.
    virtual std::unique_ptr<Base> built_from(core::CorpusSource corpus) const;
    // Moves every member of `built`, an object of the same class, into this one.
    virtual void replace_members(Base&& built) noexcept;
    // Builds the object afresh from `corpus`, all or nothing.
    void rebuild(core::CorpusSource corpus);

    // Models with term-keyed members of their own report and move them here, so that the
    // vocabulary can drop terms nothing holds any more.
    virtual void mark_extra_terms(std::vector<std::uint8_t>&) const {}
    virtual void remap_extra_terms(const std::vector<TermId>&) {}
    void compact_vocabulary();
    // After an attribute write: the terms of the values it replaced stay interned until the
    // vocabulary has grown well past what was live at the last compaction (amortised cost).
    void compact_if_sparse() {
        if (vocab_.size() > 2 * compacted_size_ + 1024) compact_vocabulary();
    }
    // idf(t) = ln(N + 1) − ln(frequency(t) + 0.5) for every term of `frequencies`.
    void set_idf_from(const core::TermTable<double>& frequencies);

    // Ids in this object's vocabulary for every term of `terms`, interning new ones.
    std::vector<TermId> import_terms(const core::Vocabulary& terms);
    template <class T>
    core::TermTable<T> import_table(core::TermValues<T> values);
    core::DocTermMatrix import_rows(core::DocTermRows rows);

    // The corpus statistics block of the single-field model files, in file order:
    // "dl", ["avgdl",] "doc_n", "freq", "df", "tf", "idf".
    void append_statistics(Snapshot& snapshot, bool with_avgdl) const;
    static void append_statistics_keys(std::vector<FileKey>& keys, bool with_avgdl);
    // doc_n against the sizes of dl, freq and every tf vector (ValueError naming the key).
    static void check_statistics_sizes(LoadedMembers& loaded);
    void check_own_sizes() const;

    // The statistics block of a file, imported into a new vocabulary and ready to be moved in.
    struct ImportedStatistics {
        std::size_t doc_count;
        double avgdl;
        std::vector<std::uint32_t> dl;
        core::DocTermMatrix freq;
        core::TermTable<double> df;
        core::TermTable<double> idf;
        core::TermTable<core::WeightColumn> tf;
        std::optional<core::DerivedRows> derived;
    };
    ImportedStatistics import_statistics(LoadedMembers& loaded, TermImport& terms, bool with_avgdl) const;
    void commit(ImportedStatistics&& statistics, core::Vocabulary&& vocabulary) noexcept;

    // Raises ValueError unless dl (when the weights read it) and freq cover the document count.
    void require_document_members(bool reads_dl = true) const;

    // Replaces the column of every term of df with make_column(id, docs, counts), where docs and
    // counts are the term's postings over the first doc_n rows of freq.
    template <class MakeColumn>
    void reweight_terms(MakeColumn&& make_column);
    // Replaces every term's column with weight(count, length class) at the documents that hold
    // the term and weight(0.0, length class) at the others: one function for both, so that the
    // two cannot drift apart.
    template <class Weight>
    void reweight_by_length(const core::LengthClasses& classes, Weight&& weight);
    // The same for any grouping of documents: class_of(doc) < class_count, `profile` the absent
    // weights.
    template <class ClassOf, class Weight>
    void reweight_by_class(const core::Profile& profile, std::size_t class_count, ClassOf&& class_of, Weight&& weight);

    // Whether freq's rows can be left to be rebuilt from columns made from `postings`: they must
    // cover every row (`cover_rows`), and every term they hold must get a column.
    bool derivable(const core::Postings& postings, bool cover_rows) const;

    // Adding and removing documents straight from the columns, where they list every posting with
    // its place in its row, and the terms are numbered as a build numbers them: the edited corpus's
    // postings are copied out in a build's order, and no rows are made at all.
    bool edits_from_columns() const;
    core::ColumnCorpus columns_with(const core::FieldTokenBatch& added) const;
    core::ColumnCorpus columns_without(std::span<const std::uint32_t> removed) const;
    // The block of the columns' lists and places, where nothing but this object holds it (an
    // edit may then change it where it lies), else null.
    std::shared_ptr<core::PostingBlock> block_to_edit() const;
    // The coded columns of a corpus given by columns, made as reweight_by_class makes them from
    // its postings, but with each existing code turned into the new one once rather than each
    // posting weighed: false (nothing changed) where they cannot be coded and derived. Where the
    // source's block is this edit's alone, the columns are made in it, where they lie.
    template <class ClassOf, class Weight>
    bool reweight_from_codes(const core::CodedSource& source, const core::Profile& profile, std::size_t class_count,
                             ClassOf&& class_of, Weight&& weight);

    core::LengthClasses length_classes() const { return core::LengthClasses({dl_.data(), doc_count_}); }
    // The statistics of a corpus in the object's ids: its vocabulary adopted or merged.
    core::CorpusStatistics adopt_corpus(core::CorpusSource corpus);

    core::Vocabulary vocab_;
    std::size_t doc_count_ = 0;
    double avgdl_ = 0.0;
    std::vector<std::uint32_t> dl_;
    core::TermTable<double> df_;
    core::TermTable<double> idf_;
    core::TermTable<core::WeightColumn> tf_;
    core::DocTermMatrix freq_;
    std::optional<core::DerivedRows> derived_;  // freq_ is empty while set
    // A corpus given by columns, between init and the weights that take it (freq_ is empty while
    // set).
    std::optional<core::CodedSource> given_columns_;
    // Whether doc_count_ and dl_ are what the rows give, as init leaves them: any change or load
    // makes it false (written members may disagree with the rows). While it holds, derived rows
    // were made by a build, so their places make whole rows (a file's are only known to once rows
    // are rebuilt from them).
    bool statistics_from_rows_ = false;

private:
    std::size_t compacted_size_ = 0;  // vocabulary size after the last compaction

    // Per-document working memory of retrieval, kept between calls (made on first use).
    mutable core::ScratchPool<core::TopKSelector> selectors_;
    // Scores of the listed documents, for filtered searches and score matrices (one per thread).
    mutable core::ScratchPool<core::ListedScores> listed_scores_;
    // Serialises the first uses of arrays whose checks were put off.
    mutable std::mutex check_lock_;
    // Readers (queries) share it; anything that changes the object takes it alone. Taken by the
    // binding with the interpreter lock released.
    mutable std::shared_mutex guard_;

    std::vector<core::QueryTerm> resolve(const core::TokenBatch& queries, std::vector<std::uint64_t>& ends) const;
};

template <class Checked>
void Base::check_deferred(const Checked& checked, const std::string& member) const {
    if (!checked.unchecked()) return;
    naming_index_member(member, [&] { checked.check(check_lock_); });
}

template <class T>
core::TermTable<T> Base::import_table(core::TermValues<T> values) {
    const std::vector<TermId> ids = import_terms(values.terms);
    core::TermTable<T> table;
    for (std::size_t i = 0; i < ids.size(); ++i) table.set(ids[i], std::move(values.values[i]));
    return table;
}

template <class MakeColumn>
void Base::reweight_terms(MakeColumn&& make_column) {
    materialize_freq();
    const core::Postings postings(freq_, doc_count_, vocab_.size());
    df_.for_each([&](TermId id, double) { tf_.set(id, make_column(id, postings.docs(id), postings.counts(id))); });
}

template <class Weight>
void Base::reweight_by_length(const core::LengthClasses& classes, Weight&& weight) {
    std::vector<double> absent(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c) absent[c] = weight(0.0, c);
    reweight_by_class(classes.profile(absent), classes.classes(),
                      [&](std::uint32_t doc) -> std::size_t { return classes.class_of(doc); }, weight);
}

template <class ClassOf, class Weight>
void Base::reweight_by_class(const core::Profile& profile, std::size_t class_count, ClassOf&& class_of,
                             Weight&& weight) {
    std::optional<core::Postings> given;
    if (given_columns_) {
        const core::CodedSource source = std::move(*std::exchange(given_columns_, std::nullopt));
        if (reweight_from_codes(source, profile, class_count, class_of, weight)) return;
        given.emplace(source.all());
    }
    materialize_freq();
    const core::Postings postings = given ? std::move(*given) : core::Postings(freq_, doc_count_, vocab_.size(), true);
    const bool derive = derivable(postings, given || freq_.rows() == doc_count_);
    // Rows are kept wherever the columns cannot stand for them.
    if (given && !derive) freq_ = postings.rows(doc_count_);
    // The weight depends on (count, class) alone: each distinct pair is weighed once and the
    // columns keep 2-byte codes into the table of those weights.
    core::PairCodes codes(class_count, postings.max_count());
    if (codes.usable()) {
        core::DerivedRows derived;
        derived.rows = doc_count_;
        derived.width = postings.max_row() <= 256 ? 1 : 2;
        const auto table = std::make_shared<std::vector<double>>();
        bool exhausted = false;
        tf_.reserve(vocab_.size());
        std::optional<core::ListArena> arena;
        std::uint64_t placed = 0;
        if (derive) {
            // The rows are not needed while the columns are made (the postings hold them, and
            // give them back if the codes run out): freed now, they do not add to the peak.
            freq_ = core::DocTermMatrix();
            derived.block = std::make_shared<core::PostingBlock>(postings.size(), derived.width);
            arena.emplace(derived.block);
            derived.starts.reserve(vocab_.size());
        }
        const auto fill_columns = [&](TermId id, double) {
            if (exhausted) return;
            const auto docs = postings.docs(id);
            const auto counts = postings.counts(id);
            // Every posting is listed when the rows are derived: the lists' lengths are known,
            // and all of them share one block.
            core::WeightColumn column = derive ? core::WeightColumn(profile, table, arena->take(docs.size()))
                                               : core::WeightColumn(profile, table);
            if (!derive) column.reserve(docs.size());
            core::ProfileCursor cursor(*profile);
            for (std::size_t i = 0; i < docs.size() && !exhausted; ++i) {
                const std::uint32_t doc = docs[i];
                const std::size_t c = class_of(doc);
                std::uint16_t code = 0;
                exhausted = !codes.code(counts[i], c, [&] { return weight(static_cast<double>(counts[i]), c); }, *table, code);
                if (exhausted) break;
                if (code == derived.counts.size()) derived.counts.push_back(counts[i]);
                column.push_code(doc, code, (*table)[code], cursor.at(doc), derive);
            }
            column.finish();
            tf_.set(id, std::move(column));
            if (derive && !exhausted) {
                derived.put(id, placed, postings.ranks(id));
                placed += docs.size();
            }
        };
        try {
            df_.for_each(fill_columns);
        } catch (...) {
            if (derive) freq_ = postings.rows(doc_count_);
            throw;
        }
        if (!exhausted) {
            table->shrink_to_fit();
            if (derive) {
                derived.show_block(placed);
                derived_ = std::move(derived);
            }
            return;
        }
        if (derive) freq_ = postings.rows(doc_count_);
    } else if (given && derive) {
        freq_ = postings.rows(doc_count_);
    }
    df_.for_each([&](TermId id, double) {
        tf_.set(id, core::column_from_postings(profile, postings.docs(id), postings.counts(id), [&](double f, std::uint32_t doc) {
                    return weight(f, class_of(doc));
                }));
    });
}

template <class ClassOf, class Weight>
bool Base::reweight_from_codes(const core::CodedSource& source, const core::Profile& profile, std::size_t class_count,
                               ClassOf&& class_of, Weight&& weight) {
    // As reweight_by_class's coded, derived path, with the same codes in the same order: each
    // existing code stands for one (count, class) pair, and is met first where a build meets it.
    if (source.max_row > 65536) return false;
    core::PairCodes codes(class_count, source.max_count);
    if (!codes.usable()) return false;
    core::DerivedRows derived;
    derived.rows = doc_count_;
    derived.width = source.max_row <= 256 ? 1 : 2;
    const auto table = std::make_shared<std::vector<double>>();
    // Weighs a pair met for the first time; false once the codes run out.
    const auto code_for = [&](std::uint32_t count, std::uint32_t doc, std::uint16_t& out) {
        const std::size_t c = class_of(doc);
        if (!codes.code(count, c, [&] { return weight(static_cast<double>(count), c); }, *table, out)) return false;
        if (out == derived.counts.size()) derived.counts.push_back(count);
        return true;
    };
    constexpr std::uint32_t kUnmet = 0xFFFFFFFFu;
    std::vector<std::uint32_t> code_of(source.rows->counts.size(), kUnmet);

    std::optional<core::BlockPlan> plan = core::plan_in_block(source);
    const bool adding = source.new_doc.empty();
    const std::uint8_t old_width = source.rows->width;
    if (plan && (adding ? derived.width >= old_width : derived.width <= old_width)) {
        // The columns change where they lie, so that an edit never holds them twice. Everything
        // that can fail comes first, the block untouched: the codes (a dry run in the order a
        // build meets them, which stops reading kept postings once every code they use is met),
        // the columns and runs of places, and the block's growth.
        std::vector<std::uint16_t> added_codes(source.added.size());
        std::size_t unmet = source.codes_in_use;
        for (TermId id = 0; id < vocab_.size(); ++id) {
            const auto docs = source.docs[id];
            const auto old_codes = source.codes[id];
            for (std::size_t i = 0; i < docs.size() && unmet > 0; ++i) {
                const std::uint32_t doc = source.doc(docs[i]);
                std::uint32_t& met = code_of[old_codes[i]];
                if (doc == core::CodedSource::kRemoved || met != kUnmet) continue;
                std::uint16_t code = 0;
                if (!code_for(source.rows->counts[old_codes[i]], doc, code)) return false;
                met = code;
                --unmet;
            }
            if (id >= source.added.terms()) continue;
            const auto added_docs = source.added.docs(id);
            const auto added_counts = source.added.counts(id);
            const std::uint64_t first = source.added.start(id);
            for (std::size_t j = 0; j < added_docs.size(); ++j)
                if (!code_for(added_counts[j], added_docs[j], added_codes[first + j])) return false;
        }
        table->shrink_to_fit();
        core::TermTable<core::WeightColumn> columns;
        columns.reserve(vocab_.size());
        derived.starts.reserve(vocab_.size());
        for (TermId id = 0; id < vocab_.size(); ++id) columns.set(id, core::WeightColumn());
        for (const core::BlockRun& run : plan->runs) derived.starts.set(run.term, run.to);
        derived.block = source.block;
        core::PostingBlock& block = *source.block;
        if (adding) block.grow(plan->capacity, derived.width);
        // Nothing fails from here on: the object edited keeps its old columns until it takes
        // these, and reads nothing of them meanwhile.
        if (adding) {
            core::spread_runs(block, plan->runs, old_width, code_of, source.added, added_codes);
        } else {
            core::close_up_runs(block, plan->runs, derived.width, code_of, source.new_doc);
            block.shrink(plan->capacity, derived.width);
        }
        for (const core::BlockRun& run : plan->runs) {
            core::WeightColumn& column = *columns.find(run.term);
            column = core::WeightColumn(profile, table,
                                        core::ListArena::filled(source.block, run.to, source.lengths[run.term]));
            column.finish();
        }
        derived.show_block(plan->capacity);
        tf_ = std::move(columns);
        derived_ = std::move(derived);
        return true;
    }

    std::uint64_t total = 0;
    for (const std::uint64_t length : source.lengths) total += length;
    derived.block = std::make_shared<core::PostingBlock>(total, derived.width);
    core::ListArena arena(derived.block);
    core::TermTable<core::WeightColumn> columns;
    columns.reserve(vocab_.size());
    derived.starts.reserve(vocab_.size());
    std::vector<std::uint32_t> places;
    std::uint64_t placed = 0;
    for (TermId id = 0; id < vocab_.size(); ++id) {
        core::WeightColumn column(profile, table, arena.take(source.lengths[id]));
        places.clear();
        const auto docs = source.docs[id];
        const auto old_codes = source.codes[id];
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const std::uint32_t doc = source.doc(docs[i]);
            if (doc == core::CodedSource::kRemoved) continue;
            std::uint32_t& met = code_of[old_codes[i]];
            if (met == kUnmet) {
                std::uint16_t code = 0;
                if (!code_for(source.rows->counts[old_codes[i]], doc, code)) return false;
                met = code;
            }
            const auto code = static_cast<std::uint16_t>(met);
            column.push_code(doc, code, (*table)[code], 0.0, true);
            places.push_back(source.rows->place(source.place_starts[id] + i));
        }
        if (id < source.added.terms()) {
            const auto added_docs = source.added.docs(id);
            const auto added_counts = source.added.counts(id);
            const auto added_ranks = source.added.ranks(id);
            for (std::size_t j = 0; j < added_docs.size(); ++j) {
                std::uint16_t code = 0;
                if (!code_for(added_counts[j], added_docs[j], code)) return false;
                column.push_code(added_docs[j], code, (*table)[code], 0.0, true);
                places.push_back(added_ranks[j]);
            }
        }
        column.finish();
        columns.set(id, std::move(column));
        derived.put(id, placed, places);
        placed += places.size();
    }
    table->shrink_to_fit();
    derived.show_block(placed);
    tf_ = std::move(columns);
    derived_ = std::move(derived);
    return true;
}

template <class Visit>
void Base::score_queries(const core::TokenBatch& queries, Visit&& visit) const {
    std::vector<std::uint64_t> ends;
    const std::vector<core::QueryTerm> terms = resolve(queries, ends);
    core::ListedScores scores(doc_count_);
    std::uint64_t begin = 0;
    for (const std::uint64_t end : ends) {
        scores.score({terms.data() + begin, static_cast<std::size_t>(end - begin)});
        visit(scores);
        begin = end;
    }
}

}  // namespace lexoran::model
