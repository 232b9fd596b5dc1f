#pragma once
#include <vector>

#include "core/text/TokenBatch.hpp"
#include "model/Base.hpp"
#include "model/Parameters.hpp"

namespace lexoran::model {

struct BM25FParameters {
    double k;
    std::vector<double> b;  // per field
    std::vector<double> w;  // per field
    static auto table() {
        return std::tuple{Parameter<BM25FParameters, double>{"k", &BM25FParameters::k, 1.5},
                          Parameter<BM25FParameters, std::vector<double>>{"b", &BM25FParameters::b, {0.75, 0.75}},
                          Parameter<BM25FParameters, std::vector<double>>{"w", &BM25FParameters::w, {3.0, 1.0}}};
    }
};

// Multi-field BM25: each field normalised and weighted on its own, the weighted parts added in
// field order and saturated once.
class BM25F : public Base {
public:
    std::unique_ptr<Base> clone() const override { return std::make_unique<BM25F>(*this); }
    using Parameters = BM25FParameters;

    // Fields missing from b and w take 0.75 and 1.0.
    void set_model(core::FieldCorpusSource corpus, Parameters parameters);
    void set_tf(std::size_t field_n, const Parameters& parameters);
    void set_idf();

    const Parameters& parameters() const noexcept { return parameters_; }
    Parameters& parameters() noexcept { return parameters_; }

    Snapshot snapshot(Extent extent) const override;
    std::vector<FileKey> file_keys(Extent extent) const override;
    void restore(LoadedMembers& loaded, Extent extent) override;
    void own_data() override;
    void check_mapped() const override;

    const std::vector<std::vector<std::uint32_t>>& field_dl() const noexcept { return field_dl_; }
    const std::vector<double>& field_avgdl() const noexcept { return field_avgdl_; }
    const core::TermTable<double>& total_df() const noexcept { return total_df_; }
    std::vector<const core::DocTermMatrix*> field_counts() const override {
        check_mapped();
        std::vector<const core::DocTermMatrix*> fields;
        for (const core::DocTermMatrix& rows : field_freq_) fields.push_back(&rows);
        return fields;
    }
    const std::vector<core::DocTermMatrix>& field_freq() const {
        check_mapped();
        return field_freq_;
    }

    void set_field_dl(std::vector<std::vector<std::uint32_t>> value) noexcept { field_dl_ = std::move(value); }
    void set_field_avgdl(std::vector<double> value) noexcept { field_avgdl_ = std::move(value); }
    void set_total_df(core::TermDoubles value) {
        total_df_ = import_table(std::move(value));
        compact_if_sparse();
    }
    void set_field_freq(std::vector<core::DocTermRows> value);
    // Per-field document frequencies, which set_tf walks: a part of a corpus split into shards
    // takes the whole corpus's. Not an attribute of the class.
    const std::vector<core::TermTable<double>>& field_df() const noexcept { return field_df_; }
    void set_field_df(std::vector<core::TermDoubles> value);

protected:
    std::vector<core::DocTermMatrix> corpus_fields() const override;
    std::unique_ptr<Base> built_from(core::CorpusSource corpus) const override;
    void replace_members(Base&& built) noexcept override;
    void mark_extra_terms(std::vector<std::uint8_t>& used) const override;
    void remap_extra_terms(const std::vector<TermId>& old_to_new) override;

private:
    // set_model's work, done in a fresh object.
    void build(core::FieldCorpusSource corpus, Parameters parameters);
    void check_set_tf_inputs(std::size_t field_n, const Parameters& parameters) const;
    // Field counts and per-document sizes of a file's members (ValueError naming the key).
    static void check_field_sizes(std::size_t doc_n, const std::vector<double>& b, std::size_t w,
                                  const U32Lists& field_dl, std::size_t field_avgdl, std::size_t field_df,
                                  const std::vector<std::size_t>& field_freq_rows);

    Parameters parameters_{};

    std::vector<std::vector<std::uint32_t>> field_dl_;
    std::vector<double> field_avgdl_;
    core::TermTable<double> total_df_;
    std::vector<core::TermTable<double>> field_df_;
    std::vector<core::DocTermMatrix> field_freq_;
};

}  // namespace lexoran::model
