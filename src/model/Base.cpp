#include "model/Base.hpp"

#include <cmath>
#include <stdexcept>

#include "core/Statistics.hpp"
#include "model/Messages.hpp"

namespace lexoran::model {

core::TokenRows Base::adopt_corpus(core::TokenBatch corpus) {
    if (vocab_.empty()) {
        vocab_ = std::move(corpus.vocabulary);
        return std::move(corpus.rows);
    }
    const std::vector<TermId> ids = import_terms(corpus.vocabulary);
    for (TermId& id : corpus.rows.ids) id = ids[id];
    return std::move(corpus.rows);
}

void Base::init(core::TokenBatch corpus) {
    dl_.clear();
    freq_.clear();
    df_.clear();
    idf_.clear();
    tf_.clear();
    compact_vocabulary();
    const core::TokenRows rows = adopt_corpus(std::move(corpus));
    core::CorpusStatistics stats = core::compute_statistics(rows, vocab_.size());
    doc_count_ = stats.doc_count;
    avgdl_ = stats.avgdl;
    dl_ = std::move(stats.dl);
    freq_ = std::move(stats.freq);
    for (std::size_t id = 0; id < stats.df_counts.size(); ++id)
        if (stats.df_counts[id] != 0) df_.set(static_cast<TermId>(id), static_cast<double>(stats.df_counts[id]));
}

void Base::set_idf() { set_idf_from(df_); }

void Base::set_idf_from(const core::TermTable<double>& frequencies) {
    const double log_n1 = std::log(static_cast<double>(doc_count_ + 1));
    frequencies.for_each([&](TermId id, double df) { idf_.set(id, log_n1 - std::log(df + 0.5)); });
}

std::vector<core::QueryTerm> Base::resolve(const core::TokenBatch& queries, std::vector<std::uint64_t>& ends) const {
    // Document indices are 32-bit; a larger count can only come from writing doc_n.
    if (doc_count_ > 0xFFFFFFFFull) throw std::length_error("doc_n exceeds 4294967295, the largest document count");
    const core::Vocabulary& local = queries.vocabulary;
    std::vector<const core::WeightColumn*> column_of(local.size(), nullptr);
    std::vector<double> idf_of(local.size(), 0.0);
    for (TermId id = 0; id < local.size(); ++id) {
        const TermId own = vocab_.find(local.term(id));
        if (own == core::kNoTerm) continue;
        const core::WeightColumn* column = tf_.find(own);
        if (column == nullptr) continue;
        if (column->size() < doc_count_)
            throw std::invalid_argument("tf vector of term " + quoted_term(vocab_.term(own)) + " holds " +
                                        std::to_string(column->size()) + " weights, fewer than doc_n (" +
                                        std::to_string(doc_count_) + ")");
        column_of[id] = column;
        if (const double* idf = idf_.find(own)) idf_of[id] = *idf;
    }
    std::vector<core::QueryTerm> terms;
    ends.clear();
    ends.reserve(queries.rows.size());
    for (std::size_t q = 0; q < queries.rows.size(); ++q) {
        for (const TermId id : queries.rows.row(q))
            if (column_of[id] != nullptr) terms.push_back({column_of[id], idf_of[id]});
        ends.push_back(terms.size());
    }
    return terms;
}

std::vector<std::vector<core::Ranked>> Base::get_topk(const core::TokenBatch& queries, std::size_t n) const {
    std::vector<std::uint64_t> ends;
    const std::vector<core::QueryTerm> terms = resolve(queries, ends);
    if (n > doc_count_) throw std::out_of_range("Parameter 'n' exceeds the document length.");
    if (!selector_ || selector_->doc_count() != doc_count_) selector_ = std::make_unique<core::TopKSelector>(doc_count_);
    std::vector<std::vector<core::Ranked>> result(ends.size());
    std::uint64_t begin = 0;
    for (std::size_t q = 0; q < ends.size(); ++q) {
        const std::span<const core::QueryTerm> query{terms.data() + begin, static_cast<std::size_t>(ends[q] - begin)};
        begin = ends[q];
        selector_->select(query, n, result[q]);
    }
    return result;
}

void Base::set_freq(core::DocTermRows value) { freq_ = import_rows(std::move(value)); }

std::vector<TermId> Base::import_terms(const core::Vocabulary& terms) {
    std::vector<TermId> ids(terms.size());
    for (TermId id = 0; id < terms.size(); ++id) ids[id] = vocab_.intern(terms.term(id));
    return ids;
}

core::DocTermMatrix Base::import_rows(core::DocTermRows rows) {
    const std::vector<TermId> ids = import_terms(rows.terms);
    rows.rows.remap(ids);
    return std::move(rows.rows);
}

void Base::compact_vocabulary() {
    std::vector<std::uint8_t> used(vocab_.size(), 0);
    df_.mark_ids(used);
    idf_.mark_ids(used);
    tf_.mark_ids(used);
    freq_.mark_ids(used);
    mark_extra_terms(used);
    std::size_t live = 0;
    for (const std::uint8_t u : used) live += u;
    if (live == vocab_.size()) return;
    core::Vocabulary kept;
    std::vector<TermId> old_to_new(vocab_.size(), core::kNoTerm);
    for (TermId id = 0; id < vocab_.size(); ++id)
        if (used[id]) old_to_new[id] = kept.intern(vocab_.term(id));
    df_.remap(old_to_new);
    idf_.remap(old_to_new);
    tf_.remap(old_to_new);
    freq_.remap(old_to_new);
    remap_extra_terms(old_to_new);
    vocab_ = std::move(kept);
}

void Base::check_sizes(const LoadedBase& loaded) {
    if (!loaded.doc_n) return;
    const std::size_t n = *loaded.doc_n;
    if (loaded.dl && loaded.dl->size() != n) throw std::invalid_argument(size_mismatch("dl", loaded.dl->size(), n));
    if (loaded.freq && loaded.freq->rows.rows() != n)
        throw std::invalid_argument(size_mismatch("freq", loaded.freq->rows.rows(), n));
    if (loaded.tf)
        for (const core::WeightColumn& column : loaded.tf->values)
            if (column.size() != n) throw std::invalid_argument(size_mismatch("tf", column.size(), n));
}

void Base::assign(LoadedBase loaded) {
    if (loaded.avgdl) avgdl_ = *loaded.avgdl;
    if (loaded.doc_n) doc_count_ = *loaded.doc_n;
    if (loaded.dl) dl_ = std::move(*loaded.dl);
    // Members the file replaces drop their terms first, so the vocabulary does not keep them.
    if (loaded.freq) freq_.clear();
    if (loaded.df) df_.clear();
    if (loaded.idf) idf_.clear();
    if (loaded.tf) tf_.clear();
    compact_vocabulary();
    if (loaded.freq) freq_ = import_rows(std::move(*loaded.freq));
    if (loaded.df) df_ = import_table(std::move(*loaded.df));
    if (loaded.idf) idf_ = import_table(std::move(*loaded.idf));
    if (loaded.tf) tf_ = import_table(std::move(*loaded.tf));
}

void Base::require_document_members(bool reads_dl) const {
    if (reads_dl && dl_.size() < doc_count_) throw std::invalid_argument(too_short("dl", dl_.size(), doc_count_));
    if (freq_.rows() < doc_count_) throw std::invalid_argument(too_short("freq", freq_.rows(), doc_count_));
}

}  // namespace lexoran::model
