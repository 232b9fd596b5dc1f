#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/DocTermMatrix.hpp"
#include "core/LengthClasses.hpp"
#include "core/ScoreKernel.hpp"
#include "core/TermTable.hpp"
#include "core/TermValues.hpp"
#include "core/TokenBatch.hpp"
#include "core/TopK.hpp"
#include "core/TopKSelector.hpp"
#include "core/Vocabulary.hpp"
#include "core/WeightColumn.hpp"

namespace lexoran::model {

using core::TermId;

// Base members as read from a model file; members without a value stay as they are.
struct LoadedBase {
    std::optional<double> avgdl;
    std::optional<std::size_t> doc_n;
    std::optional<std::vector<std::uint32_t>> dl;
    std::optional<core::DocTermRows> freq;
    std::optional<core::TermDoubles> df;
    std::optional<core::TermDoubles> idf;
    std::optional<core::TermColumns> tf;
};

// Corpus statistics, inverse document frequencies, per-term weights and retrieval, shared by
// every model. Term-keyed members are keyed by ids of the object's own vocabulary.
class Base {
public:
    Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
    virtual ~Base() = default;

    void init(core::TokenBatch corpus);
    void set_idf();

    // Calls visit(kernel) once per query, in order, with the query scored.
    template <class Visit>
    void score_queries(const core::TokenBatch& queries, Visit&& visit) const;

    std::vector<std::vector<core::Ranked>> get_topk(const core::TokenBatch& queries, std::size_t n) const;

    virtual void set_tf(double, double) {}
    virtual void set_model(core::TokenBatch, double, double) {}
    virtual void save_model(const std::string&) {}
    virtual void load_model(const std::string&) {}

    const core::Vocabulary& vocabulary() const noexcept { return vocab_; }
    std::size_t doc_count() const noexcept { return doc_count_; }
    double avgdl() const noexcept { return avgdl_; }
    const std::vector<std::uint32_t>& dl() const noexcept { return dl_; }
    const core::TermTable<double>& df() const noexcept { return df_; }
    const core::TermTable<double>& idf() const noexcept { return idf_; }
    const core::TermTable<core::WeightColumn>& tf() const noexcept { return tf_; }
    const core::DocTermMatrix& freq() const noexcept { return freq_; }

    void set_doc_count(std::size_t n) noexcept { doc_count_ = n; }
    void set_avgdl(double value) noexcept { avgdl_ = value; }
    void set_dl(std::vector<std::uint32_t> value) noexcept { dl_ = std::move(value); }
    void set_df(core::TermDoubles value) { df_ = import_table(std::move(value)); }
    void set_idf_table(core::TermDoubles value) { idf_ = import_table(std::move(value)); }
    void set_tf_table(core::TermColumns value) { tf_ = import_table(std::move(value)); }
    void set_freq(core::DocTermRows value);

protected:
    // Models with term-keyed members of their own report and move them here, so that the
    // vocabulary can drop terms nothing holds any more.
    virtual void mark_extra_terms(std::vector<std::uint8_t>&) const {}
    virtual void remap_extra_terms(const std::vector<TermId>&) {}
    void compact_vocabulary();
    // idf(t) = ln(N + 1) − ln(frequency(t) + 0.5) for every term of `frequencies`.
    void set_idf_from(const core::TermTable<double>& frequencies);

    // Ids in this object's vocabulary for every term of `terms`, interning new ones.
    std::vector<TermId> import_terms(const core::Vocabulary& terms);
    template <class T>
    core::TermTable<T> import_table(core::TermValues<T> values);
    core::DocTermMatrix import_rows(core::DocTermRows rows);

    // Replaces the members the file held (after every check has passed), then compacts.
    void assign(LoadedBase loaded);
    // Size agreement between doc_n and the per-document members of a file (ValueError).
    static void check_sizes(const LoadedBase& loaded);

    // Raises ValueError unless dl (when the weights read it) and freq cover the document count.
    void require_document_members(bool reads_dl = true) const;

    // Replaces the column of every term of df with make_column(id, docs, counts), where docs and
    // counts are the term's postings over the first doc_n rows of freq.
    template <class MakeColumn>
    void reweight_terms(MakeColumn&& make_column);

    core::LengthClasses length_classes() const { return core::LengthClasses({dl_.data(), doc_count_}); }
    // Turns the object's corpus into statistics ids: vocabulary adopted or merged.
    core::TokenRows adopt_corpus(core::TokenBatch corpus);

    core::Vocabulary vocab_;
    std::size_t doc_count_ = 0;
    double avgdl_ = 0.0;
    std::vector<std::uint32_t> dl_;
    core::TermTable<double> df_;
    core::TermTable<double> idf_;
    core::TermTable<core::WeightColumn> tf_;
    core::DocTermMatrix freq_;

private:
    // Per-document working memory of retrieval, kept between calls (made on first use).
    mutable std::unique_ptr<core::TopKSelector> selector_;

    std::vector<core::QueryTerm> resolve(const core::TokenBatch& queries, std::vector<std::uint64_t>& ends) const;
};

template <class T>
core::TermTable<T> Base::import_table(core::TermValues<T> values) {
    const std::vector<TermId> ids = import_terms(values.terms);
    core::TermTable<T> table;
    for (std::size_t i = 0; i < ids.size(); ++i) table.set(ids[i], std::move(values.values[i]));
    return table;
}

template <class MakeColumn>
void Base::reweight_terms(MakeColumn&& make_column) {
    const core::Postings postings(freq_, doc_count_, vocab_.size());
    df_.for_each([&](TermId id, double) { tf_.set(id, make_column(id, postings.docs(id), postings.counts(id))); });
}

template <class Visit>
void Base::score_queries(const core::TokenBatch& queries, Visit&& visit) const {
    std::vector<std::uint64_t> ends;
    const std::vector<core::QueryTerm> terms = resolve(queries, ends);
    core::ScoreKernel kernel(doc_count_);
    std::uint64_t begin = 0;
    for (const std::uint64_t end : ends) {
        kernel.score({terms.data() + begin, static_cast<std::size_t>(end - begin)});
        visit(kernel);
        begin = end;
    }
}

}  // namespace lexoran::model
