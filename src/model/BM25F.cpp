#include "model/BM25F.hpp"

#include <stdexcept>
#include <string>

#include "core/ColumnAlgebra.hpp"
#include "core/ColumnBuilder.hpp"
#include "core/Statistics.hpp"
#include "model/MemberCodec.hpp"
#include "model/Messages.hpp"
#include "model/ModelFile.hpp"
#include "model/PickleChannel.hpp"

namespace lexoran::model {

namespace py = pybind11;

namespace {

std::string field_member(const char* member, std::size_t field) {
    return std::string(member) + "[" + std::to_string(field) + "]";
}

}  // namespace

void BM25F::set_model(core::FieldTokenBatch corpus, double k, std::vector<double> b, std::vector<double> w) {
    const std::size_t field_count = corpus.fields.size();
    for (std::size_t f = 1; f < field_count; ++f)
        if (corpus.fields[f].size() != corpus.fields[0].size())
            throw std::invalid_argument("every field must list the same documents: field " + std::to_string(f) +
                                        " lists " + std::to_string(corpus.fields[f].size()) + ", field 0 lists " +
                                        std::to_string(corpus.fields[0].size()));
    b.resize(field_count, 0.75);
    w.resize(field_count, 1.0);

    // Start from a fresh object: nothing of an earlier model mixes with this one.
    field_dl_.clear();
    field_avgdl_.clear();
    total_df_.clear();
    field_df_.clear();
    field_freq_.clear();
    dl_.clear();
    freq_.clear();
    df_.clear();
    idf_.clear();
    tf_.clear();
    avgdl_ = 0.0;
    doc_count_ = 0;
    vocab_ = std::move(corpus.vocabulary);

    this->k = k;
    this->b = b;
    this->w = w;
    for (const core::TokenRows& field : corpus.fields) {
        core::CorpusStatistics stats = core::compute_statistics(field, vocab_.size());
        doc_count_ = stats.doc_count;
        field_dl_.push_back(std::move(stats.dl));
        field_avgdl_.push_back(stats.avgdl);
        core::TermTable<double>& df = field_df_.emplace_back();
        for (std::size_t id = 0; id < stats.df_counts.size(); ++id) {
            if (stats.df_counts[id] == 0) continue;
            const double count = static_cast<double>(stats.df_counts[id]);
            df.set(static_cast<TermId>(id), count);
            const double* total = total_df_.find(static_cast<TermId>(id));
            total_df_.set(static_cast<TermId>(id), (total ? *total : 0.0) + count);
        }
        field_freq_.push_back(std::move(stats.freq));
    }
    set_tf(field_count, k, std::move(b), std::move(w));
    set_idf();
}

void BM25F::check_set_tf_inputs(std::size_t field_n, const std::vector<double>& b, const std::vector<double>& w) const {
    auto require = [&](const char* member, std::size_t held, std::size_t needed) {
        if (held < needed) throw std::invalid_argument(too_short(member, held, needed));
    };
    require("field_dl", field_dl_.size(), field_n);
    require("field_avgdl", field_avgdl_.size(), field_n);
    require("field_df", field_df_.size(), field_n);
    require("field_freq", field_freq_.size(), field_n);
    require("b", b.size(), field_n);
    require("w", w.size(), field_n);
    for (std::size_t i = 0; i < field_n; ++i) {
        require(field_member("field_dl", i).c_str(), field_dl_[i].size(), doc_count_);
        require(field_member("field_freq", i).c_str(), field_freq_[i].rows(), doc_count_);
    }
    tf_.for_each([&](TermId id, const core::WeightColumn& column) {
        if (column.size() < doc_count_)
            throw std::invalid_argument("tf vector of term " + quoted_term(vocab_.term(id)) + " holds " +
                                        std::to_string(column.size()) + " weights, fewer than doc_n (" +
                                        std::to_string(doc_count_) + ")");
    });
}

void BM25F::set_tf(std::size_t field_n, double k, std::vector<double> b, std::vector<double> w) {
    check_set_tf_inputs(field_n, b, w);
    const std::size_t n = doc_count_;
    // Columns longer than the document count (possible only after attribute writes) keep their
    // tail; they take a dense path.
    auto dense_update = [n](core::WeightColumn& column, auto&& value_at) {
        std::vector<double> dense(column.size());
        column.write_dense(dense.data());
        for (std::size_t d = 0; d < n; ++d) dense[d] = value_at(d, dense[d]);
        column = core::WeightColumn::from_dense(dense);
    };

    core::ColumnAlgebra sums;
    for (std::size_t i = 0; i < field_n; ++i) {
        const core::LengthClasses classes({field_dl_[i].data(), n});
        const double field_b = b[i];
        const double field_w = w[i];
        const double avgdl = field_avgdl_[i];
        std::vector<double> norm(classes.classes());
        std::vector<double> absent(classes.classes());
        for (std::size_t c = 0; c < classes.classes(); ++c) {
            norm[c] = (field_b * static_cast<double>(classes.length(c))) / avgdl + (1.0 - field_b);
            absent[c] = (0.0 * field_w) / norm[c];
        }
        const core::Profile profile = classes.profile(absent);
        const core::Postings postings(field_freq_[i], n, vocab_.size());
        field_df_[i].for_each([&](TermId id, double) {
            core::WeightColumn part =
                core::column_from_postings(profile, postings.docs(id), postings.counts(id),
                                           [&](double f, std::uint32_t doc) { return (f * field_w) / norm[classes.class_of(doc)]; });
            core::WeightColumn* held = tf_.find(id);
            if (held == nullptr) {
                tf_.set(id, std::move(part));
            } else if (held->size() == n) {
                *held = sums.add(part, *held);
            } else {
                dense_update(*held, [&](std::size_t d, double old) { return part.at(d) + old; });
            }
        });
    }

    const double k_plus_1 = k + 1.0;
    auto saturate = [k, k_plus_1](double x) { return (k_plus_1 * x) / (k + x); };
    core::ColumnAlgebra saturation;
    tf_.for_each_mutable([&](TermId, core::WeightColumn& column) {
        if (column.size() == n)
            column = saturation.map(column, saturate);
        else
            dense_update(column, [&](std::size_t, double old) { return saturate(old); });
    });
}

void BM25F::set_idf() { set_idf_from(total_df_); }

void BM25F::set_field_freq(std::vector<core::DocTermRows> value) {
    std::vector<core::DocTermMatrix> fields;
    fields.reserve(value.size());
    for (core::DocTermRows& rows : value) fields.push_back(import_rows(std::move(rows)));
    field_freq_ = std::move(fields);
}

void BM25F::mark_extra_terms(std::vector<std::uint8_t>& used) const {
    total_df_.mark_ids(used);
    for (const auto& df : field_df_) df.mark_ids(used);
    for (const auto& freq : field_freq_) freq.mark_ids(used);
}

void BM25F::remap_extra_terms(const std::vector<TermId>& old_to_new) {
    total_df_.remap(old_to_new);
    for (auto& df : field_df_) df.remap(old_to_new);
    for (auto& freq : field_freq_) freq.remap(old_to_new);
}

void BM25F::save_model(const std::string& filepath) {
    py::dict contents;
    file::put(contents, "k", py::float_(k));
    file::put(contents, "b", codec::to_python(b));
    file::put(contents, "w", codec::to_python(w));
    file::put(contents, "doc_n", py::int_(doc_count_));
    file::put(contents, "field_dl", codec::to_python(field_dl_));
    file::put(contents, "field_avgdl", codec::to_python(field_avgdl_));
    file::put(contents, "field_freq", codec::to_python(field_freq_, vocab_));
    file::put(contents, "field_df", codec::to_python(field_df_, vocab_));
    file::put(contents, "total_df", codec::to_python(total_df_, vocab_));
    file::put(contents, "tf", codec::to_python(tf_, vocab_));
    file::put(contents, "idf", codec::to_python(idf_, vocab_));
    channel::write(filepath, contents);
}

void BM25F::load_model(const std::string& filepath) {
    const py::dict contents = channel::read(filepath);
    const double new_k = file::read_double(contents, "k");
    std::vector<double> new_b = file::read_double_list(contents, "b");
    std::vector<double> new_w = file::read_double_list(contents, "w");
    auto new_field_dl = codec::to_u32_lists(channel::get(contents, "field_dl"));
    std::vector<double> new_field_avgdl = file::read_double_list(contents, "field_avgdl");
    LoadedBase loaded;
    loaded.doc_n = file::read_size(contents, "doc_n");
    auto new_field_freq = codec::to_doc_term_rows_list(channel::get(contents, "field_freq"));
    core::TermDoubles new_total_df = file::read_term_doubles(contents, "total_df");
    auto new_field_df = codec::to_term_doubles_list(channel::get(contents, "field_df"));
    loaded.tf = file::read_term_columns(contents, "tf");
    loaded.idf = file::read_term_doubles(contents, "idf");

    const std::size_t fields = new_b.size();
    auto same_fields = [&](const char* key, std::size_t count) {
        if (count != fields)
            throw std::invalid_argument(std::string("model file: \"") + key + "\" has " + std::to_string(count) +
                                        " fields but \"b\" has " + std::to_string(fields));
    };
    same_fields("w", new_w.size());
    same_fields("field_dl", new_field_dl.size());
    same_fields("field_avgdl", new_field_avgdl.size());
    same_fields("field_df", new_field_df.size());
    same_fields("field_freq", new_field_freq.size());
    for (std::size_t i = 0; i < fields; ++i) {
        if (new_field_dl[i].size() != *loaded.doc_n)
            throw std::invalid_argument(size_mismatch("field_dl", new_field_dl[i].size(), *loaded.doc_n));
        if (new_field_freq[i].rows.rows() != *loaded.doc_n)
            throw std::invalid_argument(size_mismatch("field_freq", new_field_freq[i].rows.rows(), *loaded.doc_n));
    }
    check_sizes(loaded);

    k = new_k;
    b = std::move(new_b);
    w = std::move(new_w);
    field_dl_ = std::move(new_field_dl);
    field_avgdl_ = std::move(new_field_avgdl);
    total_df_.clear();
    field_df_.clear();
    field_freq_.clear();
    assign(std::move(loaded));
    for (core::DocTermRows& rows : new_field_freq) field_freq_.push_back(import_rows(std::move(rows)));
    total_df_ = import_table(std::move(new_total_df));
    for (core::TermDoubles& df : new_field_df) field_df_.push_back(import_table(std::move(df)));
}

}  // namespace lexoran::model
