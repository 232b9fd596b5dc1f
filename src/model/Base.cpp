#include "model/Base.hpp"

#include <cmath>
#include <stdexcept>

#include "core/retrieval/FilteredTopK.hpp"
#include "core/util/ParallelFor.hpp"
#include "core/build/Statistics.hpp"
#include "model/Messages.hpp"

namespace lexoran::model {

core::CorpusStatistics Base::adopt_corpus(core::CorpusSource corpus) {
    if (auto* tokens = std::get_if<core::TokenBatch>(&corpus)) {
        if (vocab_.empty()) {
            vocab_ = std::move(tokens->vocabulary);
        } else {
            const std::vector<TermId> ids = import_terms(tokens->vocabulary);
            for (TermId& id : tokens->rows.ids) id = ids[id];
        }
        return core::compute_statistics(tokens->rows, vocab_.size());
    }
    if (auto* given = std::get_if<core::ColumnCorpus>(&corpus)) {
        if (!vocab_.empty()) throw std::logic_error("columns are built into an empty object");
        vocab_ = std::move(given->vocabulary);
        core::CorpusStatistics stats;
        stats.doc_count = given->dl.size();
        std::size_t total = 0;
        for (const std::uint32_t length : given->dl) total += length;
        stats.avgdl = static_cast<double>(total) / static_cast<double>(stats.doc_count);
        stats.dl = std::move(given->dl);
        stats.df_counts.assign(given->source.lengths.begin(), given->source.lengths.end());
        given_columns_.emplace(std::move(given->source));
        return stats;
    }
    auto& counted = std::get<core::CountedCorpus>(corpus);
    if (counted.fields.size() != 1) throw std::logic_error("a single-field model is built from one field");
    core::DocTermMatrix rows = std::move(counted.fields[0]);
    if (vocab_.empty()) vocab_ = std::move(counted.vocabulary);
    else rows.remap(import_terms(counted.vocabulary));
    return core::count_statistics(std::move(rows), vocab_.size());
}

void Base::init(core::CorpusSource corpus) {
    dl_.clear();
    freq_.clear();
    derived_.reset();
    given_columns_.reset();
    df_.clear();
    idf_.clear();
    tf_.clear();
    compact_vocabulary();
    core::CorpusStatistics stats = adopt_corpus(std::move(corpus));
    doc_count_ = stats.doc_count;
    avgdl_ = stats.avgdl;
    dl_ = std::move(stats.dl);
    freq_ = std::move(stats.freq);
    for (std::size_t id = 0; id < stats.df_counts.size(); ++id)
        if (stats.df_counts[id] != 0) df_.set(static_cast<TermId>(id), static_cast<double>(stats.df_counts[id]));
    statistics_from_rows_ = true;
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
        check_column(own, *column);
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

namespace {

void require_n_within(std::size_t n, std::size_t doc_count) {
    if (n > doc_count) throw std::out_of_range("Parameter 'n' exceeds the document length.");
}

// Query q of a resolved batch: its terms end where the next query's begin.
std::span<const core::QueryTerm> query_terms(const std::vector<core::QueryTerm>& terms,
                                             const std::vector<std::uint64_t>& ends, std::size_t q) {
    const std::uint64_t begin = q == 0 ? 0 : ends[q - 1];
    return {terms.data() + begin, static_cast<std::size_t>(ends[q] - begin)};
}

}  // namespace

std::vector<std::vector<core::Ranked>> Base::get_topk(const core::TokenBatch& queries, std::size_t n,
                                                    core::TopKMethod method,
                                                    std::vector<core::TopKMethod>* answered_by) const {
    std::vector<std::uint64_t> ends;
    const std::vector<core::QueryTerm> terms = resolve(queries, ends);
    require_n_within(n, doc_count_);
    const core::ScratchPool<core::TopKSelector>::Lease selector = selectors_.acquire(doc_count_);
    std::vector<std::vector<core::Ranked>> result(ends.size());
    std::uint64_t begin = 0;
    for (std::size_t q = 0; q < ends.size(); ++q) {
        const std::span<const core::QueryTerm> query{terms.data() + begin, static_cast<std::size_t>(ends[q] - begin)};
        begin = ends[q];
        const core::TopKMethod answered = selector->rank(query, n, result[q], method);
        if (answered_by != nullptr) answered_by->push_back(answered);
    }
    return result;
}

void Base::check_search(const core::TokenBatch& queries, std::size_t n) const {
    std::vector<std::uint64_t> ends;
    resolve(queries, ends);
    require_n_within(n, doc_count_);
}

void Base::search(const core::TokenBatch& queries, std::size_t n, const core::QueryFilters& filters,
                  std::size_t threads, double* scores, std::int64_t* indices) const {
    std::vector<std::uint64_t> ends;
    const std::vector<core::QueryTerm> terms = resolve(queries, ends);
    require_n_within(n, doc_count_);
    filters.check(doc_count_, ends.size());
    const auto write_row = [&](std::size_t q, const std::vector<core::Ranked>& ranked) {
        core::write_ranked_row(ranked, n, scores + q * n, indices + q * n);
    };
    if (filters.empty()) {
        // get_topk's own path, query by query, so that every row is bit for bit its answer.
        core::for_each_block(ends.size(), threads, [&] {
            return [&, selector = selectors_.acquire(doc_count_), ranked = std::vector<core::Ranked>()](
                       std::size_t first, std::size_t last) mutable {
                for (std::size_t q = first; q < last; ++q) {
                    selector->rank(query_terms(terms, ends, q), n, ranked);
                    write_row(q, ranked);
                }
            };
        });
        return;
    }
    core::for_each_block(ends.size(), threads, [&] {
        return [&, listed = listed_scores_.acquire(doc_count_), ranked = std::vector<core::Ranked>()](
                   std::size_t first, std::size_t last) mutable {
            for (std::size_t q = first; q < last; ++q) {
                listed->score(query_terms(terms, ends, q));
                core::rank_allowed(*listed, filters.of(q), n, ranked);
                write_row(q, ranked);
            }
        };
    });
}

void Base::score_matrix(const core::TokenBatch& queries, std::size_t threads, double* out) const {
    std::vector<std::uint64_t> ends;
    const std::vector<core::QueryTerm> terms = resolve(queries, ends);
    core::for_each_block(ends.size(), threads, [&] {
        return [&, listed = listed_scores_.acquire(doc_count_)](std::size_t first, std::size_t last) {
            for (std::size_t q = first; q < last; ++q) {
                listed->score(query_terms(terms, ends, q));
                listed->write_dense(out + q * doc_count_);
            }
        };
    });
}

void Base::set_freq(core::DocTermRows value) {
    freq_ = import_rows(std::move(value));
    compact_if_sparse();
}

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

void Base::materialize_freq() {
    if (given_columns_) {
        freq_ = given_columns_->all().rows(doc_count_);
        given_columns_.reset();
    }
    if (!derived_) return;
    freq_ = freq();
    derived_.reset();
}

core::DocTermMatrix Base::freq() const {
    check_mapped();
    if (!derived_) return freq_;
    return naming_index_member("freq", [&] { return derived_->rebuild(tf_); });
}

bool Base::derivable(const core::Postings& postings, bool cover_rows) const {
    if (!cover_rows || postings.max_row() > 65536) return false;
    for (TermId id = 0; id < postings.terms(); ++id)
        if (!postings.docs(id).empty() && !df_.contains(id)) return false;
    // Derived rows are rebuilt from every column of tf: a written column for a term outside df
    // would outlive the build with no places of its own.
    bool only_built = true;
    tf_.for_each([&](TermId id, const core::WeightColumn&) { only_built = only_built && df_.contains(id); });
    return only_built;
}

void Base::compact_vocabulary() {
    materialize_freq();
    std::vector<std::uint8_t> used(vocab_.size(), 0);
    df_.mark_ids(used);
    idf_.mark_ids(used);
    tf_.mark_ids(used);
    freq_.mark_ids(used);
    mark_extra_terms(used);
    std::size_t live = 0;
    for (const std::uint8_t u : used) live += u;
    compacted_size_ = live;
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

Snapshot Base::snapshot(Extent extent) const {
    Snapshot snapshot;
    if (extent == Extent::whole_object) append_statistics(snapshot, true);
    return snapshot;
}

std::vector<FileKey> Base::file_keys(Extent extent) const {
    std::vector<FileKey> keys;
    if (extent == Extent::whole_object) append_statistics_keys(keys, true);
    return keys;
}

void Base::restore(LoadedMembers& loaded, Extent extent) {
    if (extent != Extent::whole_object) return;
    check_statistics_sizes(loaded);
    TermImport terms = TermImport::for_members(loaded, vocab_, {});
    ImportedStatistics statistics = import_statistics(loaded, terms, true);
    commit(std::move(statistics), std::move(terms.vocabulary()));
}

void Base::own_data() {
    statistics_from_rows_ = false;
    check_mapped();
    materialize_freq();
    freq_.own();
    tf_.for_each_mutable([](TermId, core::WeightColumn& column) { column.own(); });
}

void Base::check_mapped() const {
    check_deferred(freq_, "freq");
    tf_.for_each([&](TermId id, const core::WeightColumn& column) { check_column(id, column); });
    if (derived_ && derived_->unchecked()) naming_index_member("freq", [&] { derived_->check(check_lock_, tf_); });
}

void Base::check_column(TermId id, const core::WeightColumn& column) const {
    if (column.unchecked()) check_deferred(column, "the weights of term " + quoted_term(vocab_.term(id)));
}

void Base::append_statistics(Snapshot& snapshot, bool with_avgdl) const {
    check_mapped();
    check_own_sizes();
    snapshot.push_back({"dl", &dl_});
    if (with_avgdl) snapshot.push_back({"avgdl", avgdl_});
    snapshot.push_back({"doc_n", doc_count_});
    if (derived_) snapshot.push_back({"freq", DerivedRowsView{&*derived_, &tf_, &vocab_}});
    else snapshot.push_back({"freq", DocTermView{&freq_, &vocab_}});
    snapshot.push_back({"df", TermTableView<double>{&df_, &vocab_}});
    snapshot.push_back({"tf", TermTableView<core::WeightColumn>{&tf_, &vocab_}});
    snapshot.push_back({"idf", TermTableView<double>{&idf_, &vocab_}});
}

void Base::append_statistics_keys(std::vector<FileKey>& keys, bool with_avgdl) {
    keys.push_back(file_key<std::vector<std::uint32_t>>("dl"));
    if (with_avgdl) keys.push_back(file_key<double>("avgdl"));
    keys.push_back(file_key<std::size_t>("doc_n"));
    keys.push_back(file_key<core::DocTermRows>("freq"));
    keys.push_back(file_key<core::TermDoubles>("df"));
    keys.push_back(file_key<core::TermColumns>("tf"));
    keys.push_back(file_key<core::TermDoubles>("idf"));
}

namespace {

void require_size(const char* key, std::size_t held, std::size_t doc_n) {
    if (held != doc_n) throw size_mismatch(key, held, doc_n);
}

}  // namespace

void Base::check_statistics_sizes(LoadedMembers& loaded) {
    const std::size_t n = loaded.at<std::size_t>("doc_n");
    require_size("dl", loaded.at<std::vector<std::uint32_t>>("dl").size(), n);
    require_size("freq", loaded.at<core::DocTermRows>("freq").row_count(), n);
    for (const core::WeightColumn& column : loaded.at<core::TermColumns>("tf").values) require_size("tf", column.size(), n);
}

void Base::check_own_sizes() const {
    require_size("dl", dl_.size(), doc_count_);
    require_size("freq", freq_rows(), doc_count_);
    tf_.for_each([&](TermId, const core::WeightColumn& column) { require_size("tf", column.size(), doc_count_); });
}

Base::ImportedStatistics Base::import_statistics(LoadedMembers& loaded, TermImport& terms, bool with_avgdl) const {
    core::DocTermRows& freq = loaded.at<core::DocTermRows>("freq");
    std::optional<core::DerivedRows> derived = std::move(freq.derived);
    ImportedStatistics imported{loaded.at<std::size_t>("doc_n"),
                                with_avgdl ? loaded.at<double>("avgdl") : avgdl_,
                                std::move(loaded.at<std::vector<std::uint32_t>>("dl")),
                                terms.rows(std::move(freq)),
                                terms.table(std::move(loaded.at<core::TermDoubles>("df"))),
                                {},
                                {},
                                {}};
    imported.idf = terms.table(std::move(loaded.at<core::TermDoubles>("idf")));
    core::TermColumns& columns = loaded.at<core::TermColumns>("tf");
    if (!derived) {
        imported.tf = terms.table(std::move(columns));
        return imported;
    }
    // Rows kept as places: each column's run follows the one before, in the file's column order.
    std::vector<std::uint64_t> runs;
    runs.reserve(columns.values.size());
    std::uint64_t at = 0;
    for (const core::WeightColumn& column : columns.values) {
        runs.push_back(at);
        at += column.docs().size();
    }
    const std::uint64_t held = derived->places.size() / derived->width;
    if (held != at)
        throw std::invalid_argument("index file section 'freq.places': " + std::to_string(held) + " elements, expected " +
                                    std::to_string(at));
    auto [tf, starts] = terms.tables(std::move(columns), std::move(runs));
    imported.tf = std::move(tf);
    derived->starts = std::move(starts);
    naming_index_member("freq", [&] {
        // Mapped places have the rest of their checks with the lists of tf, on first use.
        std::mutex unshared;
        if (derived->places.is_view()) derived->check_runs(imported.tf);
        else derived->check(unshared, imported.tf);
    });
    imported.derived = std::move(derived);
    return imported;
}

void Base::commit(ImportedStatistics&& statistics, core::Vocabulary&& vocabulary) noexcept {
    doc_count_ = statistics.doc_count;
    avgdl_ = statistics.avgdl;
    dl_ = std::move(statistics.dl);
    freq_ = std::move(statistics.freq);
    derived_ = std::move(statistics.derived);
    df_ = std::move(statistics.df);
    idf_ = std::move(statistics.idf);
    tf_ = std::move(statistics.tf);
    vocab_ = std::move(vocabulary);
    statistics_from_rows_ = false;
}

void Base::require_document_members(bool reads_dl) const {
    if (reads_dl && dl_.size() < doc_count_) throw std::invalid_argument(too_short("dl", dl_.size(), doc_count_));
    if (freq_rows() < doc_count_) throw std::invalid_argument(too_short("freq", freq_rows(), doc_count_));
}

}  // namespace lexoran::model
