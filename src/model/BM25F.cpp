/*
 * Computes term weights for documents made of several fields, and saves, loads and rebuilds the
 * model that holds them. A build turns each field into lengths, document counts and frequencies;
 * set_tf scales the frequencies by field length and field weight, adds the fields into one column
 * per term in index_.tf and saturates the sum, and set_idf works from the counts summed over
 * fields. The term-keyed members all use ids of the one vocabulary in index_.vocab, so they and
 * the vocabulary have to change together. Saving and loading share one set of size checks, and a
 * restore prepares its new tables before it assigns any member.
 */
#include "model/BM25F.hpp"

#include <stdexcept>
#include <string>

#include "core/storage/ColumnAlgebra.hpp"
#include "core/build/ColumnBuilder.hpp"
#include "core/build/Statistics.hpp"
#include "model/Messages.hpp"

namespace lexoran::model {

namespace {

// Names one field's entry in messages, counting from 0: ("field_freq", 2) gives "field_freq[2]".
std::string field_member(const char* member, std::size_t field) {
    return std::string(member) + "[" + std::to_string(field) + "]";
}

}  // namespace

// build() clears and refills the object it is called on step by step, so it runs on the object
// handed to the lambda; run directly on this one, a throw halfway would leave a half-filled model.
void BM25F::set_model(core::FieldCorpusSource corpus, Parameters parameters) {
    BM25F shell;
    build_aside(shell, [&](BM25F& built) { built.build(std::move(corpus), std::move(parameters)); });
}

// The corpus must hold one of the two alternatives tested here: when it has no token batch,
// `counted` is used without a further test. Both kinds end in the same per-field statistics, so
// everything after the loop over fields is common to them.
void BM25F::build(core::FieldCorpusSource corpus, Parameters parameters) {
    auto* tokens = std::get_if<core::FieldTokenBatch>(&corpus);
    auto* counted = std::get_if<core::CountedCorpus>(&corpus);
    const std::size_t field_count = tokens ? tokens->fields.size() : counted->fields.size();
    const auto documents = [&](std::size_t f) { return tokens ? tokens->fields[f].size() : counted->fields[f].rows(); };
    // Document d is the same document in every field, so all fields need as many rows as field 0.
    // This is checked before any member is cleared. With no fields the loop does not run and
    // documents(0) is not called.
    for (std::size_t f = 1; f < field_count; ++f)
        if (documents(f) != documents(0))
            throw std::invalid_argument(unequal_fields(f, documents(f), documents(0)));
    // Makes both lists exactly one entry per field: missing entries get the default and surplus
    // ones are cut. With three fields, b = {0.5} becomes {0.5, 0.75, 0.75}.
    parameters.b.resize(field_count, 0.75);
    parameters.w.resize(field_count, 1.0);

    // Start from a fresh object: nothing of an earlier model mixes with this one.
    field_dl_.clear();
    field_avgdl_.clear();
    total_df_.clear();
    field_df_.clear();
    field_freq_.clear();
    index_.dl.clear();
    index_.freq.clear();
    index_.derived.reset();
    index_.df.clear();
    index_.idf.clear();
    index_.tf.clear();
    index_.avgdl = 0.0;
    index_.doc_count = 0;
    // Both arms name an existing object, so the vocabulary is moved out of the corpus, not copied.
    // It has to be in place before the loop, which sizes each field's statistics by it.
    index_.vocab = std::move(tokens ? tokens->vocabulary : counted->vocabulary);

    parameters_ = parameters;
    for (std::size_t f = 0; f < field_count; ++f) {
        core::CorpusStatistics stats = tokens ? core::compute_statistics(tokens->fields[f], index_.vocab.size(), index_.work)
                                              : core::count_statistics(std::move(counted->fields[f]), index_.vocab.size(), index_.work);
        index_.doc_count = stats.doc_count;
        field_dl_.push_back(std::move(stats.dl));
        field_avgdl_.push_back(stats.avgdl);
        core::TermTable<double>& df = field_df_.emplace_back();
        // Terms a field lacks get no entry in its table. set_tf walks these tables to choose its
        // terms, so such a term costs nothing for that field.
        for (std::size_t id = 0; id < stats.df_counts.size(); ++id) {
            if (stats.df_counts[id] == 0) continue;
            const double count = static_cast<double>(stats.df_counts[id]);
            df.set(static_cast<TermId>(id), count);
            // The total is a plain sum over fields, not a count of distinct documents: a term
            // counted 3 times in one field and 5 in another gets 8, even if some documents are in
            // both counts, so it can exceed doc_count.
            const double* total = total_df_.find(static_cast<TermId>(id));
            total_df_.set(static_cast<TermId>(id), (total ? *total : 0.0) + count);
        }
        field_freq_.push_back(std::move(stats.freq));
    }
    // Needs the whole loop done: set_tf reads the lengths, averages, counts and frequencies of all
    // fields together with doc_count.
    set_tf(field_count, parameters);
    set_idf();
}

// Makes sure that set_tf can index the first field_n fields and the first doc_count documents
// without further tests. Longer lists are accepted and only their leading part is used. The list
// sizes come first because the loop below indexes into those lists.
void BM25F::check_set_tf_inputs(std::size_t field_n, const Parameters& parameters) const {
    auto require = [&](const char* member, std::size_t held, std::size_t needed) {
        if (held < needed) throw std::invalid_argument(too_short(member, held, needed));
    };
    require("field_dl", field_dl_.size(), field_n);
    require("field_avgdl", field_avgdl_.size(), field_n);
    require("field_df", field_df_.size(), field_n);
    require("field_freq", field_freq_.size(), field_n);
    require("b", parameters.b.size(), field_n);
    require("w", parameters.w.size(), field_n);
    for (std::size_t i = 0; i < field_n; ++i) {
        require(field_member("field_dl", i).c_str(), field_dl_[i].size(), index_.doc_count);
        require(field_member("field_freq", i).c_str(), field_freq_[i].rows(), index_.doc_count);
    }
    // Weight columns already held may be longer than the document count but not shorter, since
    // set_tf reads and writes their first doc_count entries.
    index_.tf.for_each([&](TermId id, const core::WeightColumn& column) {
        if (column.size() < index_.doc_count)
            throw std::invalid_argument("tf vector of term " + quoted_term(index_.vocab.term(id)) + " holds " +
                                        std::to_string(column.size()) + " weights, fewer than doc_n (" +
                                        std::to_string(index_.doc_count) + ")");
    });
}

// Adds to whatever index_.tf already holds, which is why build() empties it first: columns left
// from an earlier call would enter the sum as already saturated weights.
void BM25F::set_tf(std::size_t field_n, const Parameters& parameters) {
    check_set_tf_inputs(field_n, parameters);
    const std::size_t n = index_.doc_count;
    // Columns longer than the document count (possible only after attribute writes) keep their
    // tail; they take a dense path.
    core::ColumnFamilies dense_families;
    // Expands the column, recomputes entries 0 to n - 1 from their old values and packs it again.
    // Entries from n on are written back unchanged.
    auto dense_update = [n, &dense_families](core::WeightColumn& column, auto&& value_at) {
        std::vector<double> dense(column.size());
        column.write_dense(dense.data());
        for (std::size_t d = 0; d < n; ++d) dense[d] = value_at(d, dense[d]);
        column = core::WeightColumn::from_dense(dense, &dense_families);
    };

    core::ColumnAlgebra sums;
    for (std::size_t i = 0; i < field_n; ++i) {
        // The norm depends on a document only through its length, so it is worked out once per
        // length class and looked up by class for each posting. With b = 0.75, length 200 and
        // average 100 it is 0.75 * 200 / 100 + 0.25 = 1.75.
        const core::LengthClasses classes({field_dl_[i].data(), n});
        const double field_b = parameters.b[i];
        const double field_w = parameters.w[i];
        const double avgdl = field_avgdl_[i];
        std::vector<double> norm(classes.classes());
        for (std::size_t c = 0; c < classes.classes(); ++c)
            norm[c] = (field_b * static_cast<double>(classes.length(c))) / avgdl + (1.0 - field_b);
        auto weight = [&](double f, std::size_t c) { return (f * field_w) / norm[c]; };
        // Documents without the term get the weight the same formula gives for frequency 0, one
        // value per length class. The family holds these values and is shared by all columns of
        // this field, so a column adds only its postings.
        std::vector<double> absent(classes.classes());
        for (std::size_t c = 0; c < classes.classes(); ++c) absent[c] = weight(0.0, c);
        const core::FamilyRef family = core::make_family(classes.profile(absent));
        // The frequencies are kept by document, while the loop below needs, for one term at a
        // time, its documents and their counts.
        const core::Postings postings(field_freq_[i], n, index_.vocab.size());
        // Restarts for each field and reports only full groups, so the progress count leaves out
        // the remainder: a field with 2,500 terms reports 2,048.
        std::size_t terms_done = 0;
        field_df_[i].for_each([&](TermId id, double) {
            // Only a build in a fresh object has work to stop (see set_model).
            if (++terms_done % core::kTermsPerCheck == 0) core::checkpoint(index_.work, core::kTermsPerCheck);
            core::WeightColumn part =
                core::column_from_postings(family, postings.docs(id), postings.counts(id),
                                           [&](double f, std::uint32_t doc) { return weight(f, classes.class_of(doc)); });
            // The first field to have the term supplies its column, and later fields are added to
            // it. A held column that is not n long must be longer, as the input check has refused
            // shorter ones; `part` covers just the n documents that dense_update visits.
            core::WeightColumn* held = index_.tf.find(id);
            if (held == nullptr) {
                index_.tf.set(id, std::move(part));
            } else if (held->size() == n) {
                *held = sums.add(part, *held);
            } else {
                dense_update(*held, [&](std::size_t d, double old) { return part.at(d) + old; });
            }
        });
    }

    // Saturation comes after all fields are summed, so that a term's occurrences in different
    // fields share one limit; saturating each field by itself would give other weights. With k =
    // 1.2, a sum of 3 / 1.75 = 1.714 becomes 2.2 * 1.714 / (1.2 + 1.714) = 1.294, and for k > 0 no
    // finite sum of positive weights reaches k + 1.
    const double k = parameters.k;
    const double k_plus_1 = k + 1.0;
    auto saturate = [k, k_plus_1](double x) { return (k_plus_1 * x) / (k + x); };
    core::ColumnAlgebra saturation;
    index_.tf.for_each_mutable([&](TermId, core::WeightColumn& column) {
        if (column.size() == n)
            column = saturation.map(column, saturate);
        else
            dense_update(column, [&](std::size_t, double old) { return saturate(old); });
    });
}

// Uses the counts summed over fields, not index_.df, which a build leaves empty.
void BM25F::set_idf() { index_.set_idf_from(total_df_); }

// Imports all fields into a local list before replacing the member, so an import that throws
// leaves field_freq_ as it was.
void BM25F::set_field_freq(std::vector<core::DocTermRows> value) {
    std::vector<core::DocTermMatrix> fields;
    fields.reserve(value.size());
    for (core::DocTermRows& rows : value) fields.push_back(index_.import_rows(std::move(rows)));
    field_freq_ = std::move(fields);
    compact_if_sparse();
}

// Marks the ids used by the members this class adds. It and remap_extra_terms must cover the same
// members: an id left unmarked could lose its term, and a table left out of the remapping would
// keep old numbers that now name other terms.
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

// Called with sizes from the live object by snapshot and from the loaded members by restore, so
// both hold to the same rules. The length of "b" sets the number of fields. The field counts are
// compared first, which keeps the indexing in the last loop within range.
void BM25F::check_field_sizes(std::size_t doc_n, const std::vector<double>& b, std::size_t w, const U32Lists& field_dl,
                              std::size_t field_avgdl, std::size_t field_df,
                              const std::vector<std::size_t>& field_freq_rows) {
    const std::size_t fields = b.size();
    auto same_fields = [&](const char* key, std::size_t count) {
        if (count != fields)
            throw FileError(FileKind::model_file, FileError::Part::key, key,
                            "has " + std::to_string(count) + " fields but \"b\" has " + std::to_string(fields));
    };
    same_fields("w", w);
    same_fields("field_dl", field_dl.size());
    same_fields("field_avgdl", field_avgdl);
    same_fields("field_df", field_df);
    same_fields("field_freq", field_freq_rows.size());
    for (std::size_t i = 0; i < fields; ++i) {
        if (field_dl[i].size() != doc_n) throw size_mismatch("field_dl", field_dl[i].size(), doc_n);
        if (field_freq_rows[i] != doc_n)
            throw size_mismatch("field_freq", field_freq_rows[i], doc_n);
    }
}

Snapshot BM25F::snapshot(Extent extent) const {
    check_mapped();
    std::vector<std::size_t> freq_rows;
    for (const core::DocTermMatrix& rows : field_freq_) freq_rows.push_back(rows.rows());
    check_field_sizes(index_.doc_count, parameters_.b, parameters_.w.size(), field_dl_, field_avgdl_.size(), field_df_.size(),
                      freq_rows);
    // Stricter than set_tf: a column longer than the document count can be computed with but not
    // saved, because restore demands the exact length too.
    index_.tf.for_each([&](TermId, const core::WeightColumn& column) {
        if (column.size() != index_.doc_count) throw size_mismatch("tf", column.size(), index_.doc_count);
    });
    // The entries mostly point into this object instead of copying its data, so the snapshot must
    // be used up before the object is changed or destroyed.
    Snapshot snapshot;
    append_parameters(snapshot, parameters_);
    snapshot.push_back({"doc_n", index_.doc_count});
    snapshot.push_back({"field_dl", &field_dl_});
    snapshot.push_back({"field_avgdl", &field_avgdl_});
    snapshot.push_back({"field_freq", FieldDocTermView{&field_freq_, &index_.vocab}});
    snapshot.push_back({"field_df", FieldTermTablesView{&field_df_, &index_.vocab}});
    snapshot.push_back({"total_df", TermTableView<double>{&total_df_, &index_.vocab}});
    snapshot.push_back({"tf", TermTableView<core::WeightColumn>{&index_.tf, &index_.vocab}});
    snapshot.push_back({"idf", TermTableView<double>{&index_.idf, &index_.vocab}});
    if (extent == Extent::whole_object) {
        // Base's single-field members, which only attribute writes fill here: kept as they are.
        snapshot.push_back({"dl", &index_.dl});
        snapshot.push_back({"avgdl", index_.avgdl});
        snapshot.push_back({"freq", DocTermView{&index_.freq, &index_.vocab}});
        snapshot.push_back({"df", TermTableView<double>{&index_.df, &index_.vocab}});
    }
    return snapshot;
}

// Names and types must agree with what snapshot writes and restore asks for, so a new saved member
// needs a change in all three. The order here differs from snapshot's; restore looks members up by
// name.
std::vector<FileKey> BM25F::file_keys(Extent extent) const {
    std::vector<FileKey> keys;
    append_parameter_keys<Parameters>(keys);
    keys.push_back(file_key<U32Lists>("field_dl"));
    keys.push_back(file_key<std::vector<double>>("field_avgdl"));
    keys.push_back(file_key<std::size_t>("doc_n"));
    keys.push_back(file_key<std::vector<core::DocTermRows>>("field_freq"));
    keys.push_back(file_key<core::TermDoubles>("total_df"));
    keys.push_back(file_key<std::vector<core::TermDoubles>>("field_df"));
    keys.push_back(file_key<core::TermColumns>("tf"));
    keys.push_back(file_key<core::TermDoubles>("idf"));
    if (extent == Extent::whole_object) {
        keys.push_back(file_key<std::vector<std::uint32_t>>("dl"));
        keys.push_back(file_key<double>("avgdl"));
        keys.push_back(file_key<core::DocTermRows>("freq"));
        keys.push_back(file_key<core::TermDoubles>("df"));
    }
    return keys;
}

void BM25F::check_mapped() const {
    Base::check_mapped();
    for (std::size_t f = 0; f < field_freq_.size(); ++f) index_.check_deferred(field_freq_[f], field_member("field_freq", f));
}

void BM25F::own_data() {
    Base::own_data();
    for (core::DocTermMatrix& rows : field_freq_) rows.own();
}

// Works in two stages: sizes are checked and new tables built in locals, where a failure can still
// throw, and then the members are replaced by moves. `loaded` is used up along the way, so its
// sizes have to be read before its contents are moved out.
void BM25F::restore(LoadedMembers& loaded, Extent extent) {
    const std::size_t doc_n = loaded.at<std::size_t>("doc_n");
    auto& field_freq = loaded.at<std::vector<core::DocTermRows>>("field_freq");
    std::vector<std::size_t> freq_rows;
    for (const core::DocTermRows& rows : field_freq) freq_rows.push_back(rows.rows.rows());
    check_field_sizes(doc_n, loaded.at<std::vector<double>>("b"), loaded.at<std::vector<double>>("w").size(),
                      loaded.at<U32Lists>("field_dl"), loaded.at<std::vector<double>>("field_avgdl").size(),
                      loaded.at<std::vector<core::TermDoubles>>("field_df").size(), freq_rows);
    for (const core::WeightColumn& column : loaded.at<core::TermColumns>("tf").values)
        if (column.size() != doc_n) throw size_mismatch("tf", column.size(), doc_n);

    // A model file does not hold Base's own freq and df, which then stay; everything else
    // term-keyed is replaced.
    const bool whole = extent == Extent::whole_object;
    // The extent is tested first because a model file has no "freq" entry to look up.
    if (whole && loaded.at<core::DocTermRows>("freq").derived)
        throw std::invalid_argument("index file: freq: rows kept as places, which BM25F objects do not hold");
    // One flag per id of the present vocabulary. For a model file the terms of the retained freq
    // and df are marked, so that they stay in the new vocabulary, and both tables are then
    // renumbered through old_to_new(). For a whole object no old term is kept.
    std::vector<std::uint8_t> kept(index_.vocab.size(), 0);
    if (!whole) {
        index_.freq.mark_ids(kept);
        index_.df.mark_ids(kept);
    }
    TermImport terms = TermImport::for_members(loaded, index_.vocab, kept);
    core::DocTermMatrix freq = whole ? terms.rows(std::move(loaded.at<core::DocTermRows>("freq")))
                                     : remapped(index_.freq, terms.old_to_new());
    core::TermTable<double> df = whole ? terms.table(std::move(loaded.at<core::TermDoubles>("df")))
                                       : remapped(index_.df, terms.old_to_new());
    core::TermTable<double> idf = terms.table(std::move(loaded.at<core::TermDoubles>("idf")));
    core::TermTable<core::WeightColumn> tf = terms.table(std::move(loaded.at<core::TermColumns>("tf")));
    std::vector<core::DocTermMatrix> new_field_freq;
    new_field_freq.reserve(field_freq.size());
    for (core::DocTermRows& rows : field_freq) new_field_freq.push_back(terms.rows(std::move(rows)));
    core::TermTable<double> total_df = terms.table(std::move(loaded.at<core::TermDoubles>("total_df")));
    std::vector<core::TermTable<double>> field_df;
    auto& loaded_field_df = loaded.at<std::vector<core::TermDoubles>>("field_df");
    field_df.reserve(loaded_field_df.size());
    for (core::TermDoubles& values : loaded_field_df) field_df.push_back(terms.table(std::move(values)));
    Parameters parameters = take_parameters<Parameters>(loaded);

    // Nothing below can fail.
    parameters_ = std::move(parameters);
    index_.doc_count = doc_n;
    field_dl_ = std::move(loaded.at<U32Lists>("field_dl"));
    field_avgdl_ = std::move(loaded.at<std::vector<double>>("field_avgdl"));
    if (whole) {
        index_.dl = std::move(loaded.at<std::vector<std::uint32_t>>("dl"));
        index_.avgdl = loaded.at<double>("avgdl");
    }
    index_.freq = std::move(freq);
    index_.derived.reset();
    index_.df = std::move(df);
    index_.idf = std::move(idf);
    index_.tf = std::move(tf);
    field_freq_ = std::move(new_field_freq);
    total_df_ = std::move(total_df);
    field_df_ = std::move(field_df);
    // The tables assigned above carry ids of this new vocabulary; with the old one left in place
    // they would name the wrong terms.
    index_.vocab = std::move(terms.vocabulary());
}

}  // namespace lexoran::model

namespace lexoran::model {

std::vector<core::DocTermMatrix> BM25F::corpus_fields() const {
    check_mapped();
    for (std::size_t f = 0; f < field_freq_.size(); ++f)
        if (field_freq_[f].rows() != index_.doc_count)
            throw std::invalid_argument(edit_size_mismatch(field_member("field_freq", f), field_freq_[f].rows(), index_.doc_count));
    return field_freq_;
}

void BM25F::set_field_df(std::vector<core::TermDoubles> value) {
    std::vector<core::TermTable<double>> tables;
    tables.reserve(value.size());
    for (core::TermDoubles& field : value) tables.push_back(import_table(std::move(field)));
    field_df_ = std::move(tables);
    compact_if_sparse();
}

// Takes counts only; any other corpus is a caller's mistake, hence logic_error. The parameters
// carry over, and build() pads or cuts b and w if the number of fields has changed.
std::unique_ptr<Base> BM25F::built_from(core::CorpusSource corpus) const {
    auto* counted = std::get_if<core::CountedCorpus>(&corpus);
    if (counted == nullptr) throw std::logic_error("BM25F is built again from counts");
    auto built = std::make_unique<BM25F>();
    built->index_.work = index_.work;
    built->set_model(std::move(*counted), parameters_);
    return built;
}

// `built` must really be a BM25F, such as built_from returns, since the cast is unchecked. Base
// takes over only its own members, so those of this class can still be moved out afterwards. A
// member added to this class must be moved here too, or it would keep its value from before the
// rebuild.
void BM25F::replace_members(Base&& built) noexcept {
    Base::replace_members(std::move(built));
    auto& fields = static_cast<BM25F&>(built);
    parameters_ = std::move(fields.parameters_);
    field_dl_ = std::move(fields.field_dl_);
    field_avgdl_ = std::move(fields.field_avgdl_);
    total_df_ = std::move(fields.total_df_);
    field_df_ = std::move(fields.field_df_);
    field_freq_ = std::move(fields.field_freq_);
}

}  // namespace lexoran::model
