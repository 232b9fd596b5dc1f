#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/build/CountedCorpus.hpp"
#include "core/build/LengthClasses.hpp"
#include "core/build/Reweight.hpp"
#include "core/index/TermIndex.hpp"
#include "core/retrieval/DocumentFilter.hpp"
#include "core/retrieval/Searcher.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/retrieval/TopKSelector.hpp"
#include "core/retrieval/methods/ListedScores.hpp"
#include "core/storage/DocTermMatrix.hpp"
#include "core/storage/TermTable.hpp"
#include "core/storage/WeightColumn.hpp"
#include "core/text/TermValues.hpp"
#include "core/text/TokenBatch.hpp"
#include "core/text/Vocabulary.hpp"
#include "model/Errors.hpp"
#include "model/Snapshot.hpp"
#include "model/TermImport.hpp"

namespace lexoran::model {

using core::TermId;

// What every model shares, and what the binding sees of one: the term index it builds, retrieval
// over it, edits, the file schema of the corpus statistics, and the object's lock. A model class
// adds its parameters, its weight formula and its own file members.
class Base {
public:
    Base() = default;
    Base& operator=(const Base&) = delete;
    virtual ~Base() = default;

    // A copy of every member (not the lock, not retrieval's working memory): what a save
    // converts after the object's lock is given back.
    virtual std::unique_ptr<Base> clone() const { return std::unique_ptr<Base>(new Base(*this)); }

    void init(core::CorpusSource corpus);
    void set_idf() { index_.set_idf_from(index_.df); }

    // Documents appended to the corpus, or removed from it (indices into it; negative ones count
    // from the end): the object becomes what set_model on the edited corpus, with the object's
    // own parameters, makes of a fresh object. The corpus is what freq holds. Nothing changes
    // unless the edit is valid and the build succeeds. Single-field models take one field.
    void add_documents(core::FieldTokenBatch added);
    void remove_documents(const std::vector<std::int64_t>& indices);

    // Retrieval (see core::Searcher), queries resolved against this object's index.
    core::ResolvedQueries resolve(const core::TokenBatch& queries) const {
        return core::Searcher::resolve(index_, queries);
    }
    // `work`, where given, counts the queries done and may stop the batch (Interrupted).
    template <class Visit>
    void score_queries(const core::TokenBatch& queries, Visit&& visit, core::WorkControl* work = nullptr) const {
        core::Searcher::score_queries(index_, resolve(queries), std::forward<Visit>(visit), work);
    }
    std::vector<std::vector<core::Ranked>> get_topk(const core::TokenBatch& queries, std::size_t n,
                                                    core::TopKMethod method = core::TopKMethod::automatic,
                                                    std::vector<core::TopKMethod>* answered_by = nullptr,
                                                    core::WorkControl* work = nullptr) const {
        return searcher_.get_topk(index_, resolve(queries), n, method, answered_by, work);
    }
    // What search() and score_matrix() check before anything else, for callers that allocate the
    // output first: the queries resolve, and n does not exceed the document count.
    void check_search(const core::TokenBatch& queries, std::size_t n) const {
        resolve(queries);
        core::Searcher::require_n_within(index_, n);
    }
    void search(const core::TokenBatch& queries, std::size_t n, const core::QueryFilters& filters,
                std::size_t threads, double* scores, std::int64_t* indices, core::WorkControl* work = nullptr) const {
        searcher_.search(index_, resolve(queries), n, filters, threads, scores, indices, work);
    }
    void score_matrix(const core::TokenBatch& queries, std::size_t threads, double* out,
                      core::WorkControl* work = nullptr) const {
        searcher_.score_matrix(index_, resolve(queries), threads, out, work);
    }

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
    virtual void own_data() { index_.own_data(); }
    // Runs every check put off when a mapped index file was opened (ValueError naming what is
    // wrong); afterwards everything may be read.
    virtual void check_mapped() const { index_.check_mapped(); }

    std::shared_mutex& guard() const noexcept { return guard_; }

    // While it lives, builds and edits of `object` (held alone) count their steps into `work` and
    // stop when it is stopped, changing nothing (Interrupted).
    class WorkScope {
    public:
        WorkScope(Base& object, core::WorkControl& work) noexcept : object_(object) { object_.index_.work = &work; }
        WorkScope(const WorkScope&) = delete;
        WorkScope& operator=(const WorkScope&) = delete;
        ~WorkScope() { object_.index_.work = nullptr; }

    private:
        Base& object_;
    };

    const core::TermIndex& index() const noexcept { return index_; }
    const core::Vocabulary& vocabulary() const noexcept { return index_.vocab; }
    std::size_t doc_count() const noexcept { return index_.doc_count; }
    double avgdl() const noexcept { return index_.avgdl; }
    const std::vector<std::uint32_t>& dl() const noexcept { return index_.dl; }
    const core::TermTable<double>& df() const noexcept { return index_.df; }
    const core::TermTable<double>& idf() const noexcept { return index_.idf; }
    // Checked first where they view a mapped file whose checks were put off (ValueError).
    const core::TermTable<core::WeightColumn>& tf() const {
        check_mapped();
        return index_.tf;
    }
    // A copy: rebuilt from the weight columns where a build did not keep the rows.
    core::DocTermMatrix freq() const {
        check_mapped();
        return index_.freq_copy();
    }
    std::size_t freq_rows() const noexcept { return index_.freq_rows(); }
    // The document-term counts by field, where a model keeps them per field (empty: the index's
    // own). Checked first like tf.
    virtual std::vector<const core::DocTermMatrix*> field_counts() const { return {}; }

    void set_doc_count(std::size_t n) noexcept { index_.doc_count = n; }
    void set_avgdl(double value) noexcept { index_.avgdl = value; }
    void set_dl(std::vector<std::uint32_t> value) noexcept { index_.dl = std::move(value); }
    void set_df(core::TermDoubles value) {
        index_.df = index_.import_table(std::move(value));
        compact_if_sparse();
    }
    void set_idf_table(core::TermDoubles value) {
        index_.idf = index_.import_table(std::move(value));
        compact_if_sparse();
    }
    void set_tf_table(core::TermColumns value) {
        index_.tf = index_.import_table(std::move(value));
        compact_if_sparse();
    }
    void set_freq(core::DocTermRows value) {
        index_.freq = index_.import_rows(std::move(value));
        compact_if_sparse();
    }

protected:
    Base(const Base& other) : index_(other.index_) {}

    // The corpus as the object keeps it: each field's rows, in the object's term ids (ValueError
    // where the members disagree on its size).
    virtual std::vector<core::DocTermMatrix> corpus_fields() const;
    // A fresh object of the same class and parameters, built from `corpus` as set_model builds.
    virtual std::unique_ptr<Base> built_from(core::CorpusSource corpus) const;
    // Moves every member of `built`, an object of the same class, into this one.
    virtual void replace_members(Base&& built) noexcept { index_.replace_with(std::move(built.index_)); }
    // Builds the object afresh from `corpus`, all or nothing.
    void rebuild(core::CorpusSource corpus);
    // Runs build(shell) on `shell`, a fresh object of this class, then takes its members: a failed
    // or interrupted build changes nothing.
    template <class Model, class Build>
    void build_aside(Model& shell, Build&& build) {
        shell.index_.work = index_.work;
        build(shell);
        shell.index_.work = nullptr;
        core::checkpoint(index_.work, 0);
        replace_members(std::move(shell));
    }

    // Models with term-keyed members of their own report and move them here, so that the
    // vocabulary can drop terms nothing holds any more.
    virtual void mark_extra_terms(std::vector<std::uint8_t>&) const {}
    virtual void remap_extra_terms(const std::vector<TermId>&) {}
    void compact_vocabulary() {
        // Derived rows are rebuilt first, and what they are rebuilt from checked as a read of
        // freq checks it.
        if (index_.derived) check_mapped();
        index_.compact_vocabulary(extra_terms());
    }
    void compact_if_sparse() {
        if (index_.sparse()) compact_vocabulary();
    }

    template <class T>
    core::TermTable<T> import_table(core::TermValues<T> values) {
        return index_.import_table(std::move(values));
    }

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

    void require_document_members(bool reads_dl = true) const { index_.require_document_members(reads_dl); }
    core::LengthClasses length_classes() const { return index_.length_classes(); }

    core::TermIndex index_;

private:
    core::TermIndex::ExtraTerms extra_terms() {
        return {[this](std::vector<std::uint8_t>& used) { mark_extra_terms(used); },
                [this](const std::vector<TermId>& old_to_new) { remap_extra_terms(old_to_new); }};
    }

    core::Searcher searcher_;
    // Readers (queries) share it; anything that changes the object takes it alone. Taken by the
    // binding with the interpreter lock released.
    mutable std::shared_mutex guard_;
};

}  // namespace lexoran::model
