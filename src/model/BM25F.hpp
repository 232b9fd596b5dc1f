#pragma once
#include <vector>

#include "core/TokenBatch.hpp"
#include "model/Base.hpp"

namespace lexoran::model {

// Multi-field BM25: each field normalised and weighted on its own, the weighted parts added in
// field order and saturated once.
class BM25F : public Base {
public:
    void set_model(core::FieldTokenBatch corpus, double k, std::vector<double> b, std::vector<double> w);
    void set_tf(std::size_t field_n, double k, std::vector<double> b, std::vector<double> w);
    void set_idf();
    void save_model(const std::string& filepath) override;
    void load_model(const std::string& filepath) override;

    const std::vector<std::vector<std::uint32_t>>& field_dl() const noexcept { return field_dl_; }
    const std::vector<double>& field_avgdl() const noexcept { return field_avgdl_; }
    const core::TermTable<double>& total_df() const noexcept { return total_df_; }
    const std::vector<core::DocTermMatrix>& field_freq() const noexcept { return field_freq_; }

    void set_field_dl(std::vector<std::vector<std::uint32_t>> value) noexcept { field_dl_ = std::move(value); }
    void set_field_avgdl(std::vector<double> value) noexcept { field_avgdl_ = std::move(value); }
    void set_total_df(core::TermDoubles value) { total_df_ = import_table(std::move(value)); }
    void set_field_freq(std::vector<core::DocTermRows> value);

    double k = 0.0;
    std::vector<double> b;
    std::vector<double> w;

protected:
    void mark_extra_terms(std::vector<std::uint8_t>& used) const override;
    void remap_extra_terms(const std::vector<TermId>& old_to_new) override;

private:
    void check_set_tf_inputs(std::size_t field_n, const std::vector<double>& b, const std::vector<double>& w) const;

    std::vector<std::vector<std::uint32_t>> field_dl_;
    std::vector<double> field_avgdl_;
    core::TermTable<double> total_df_;
    std::vector<core::TermTable<double>> field_df_;
    std::vector<core::DocTermMatrix> field_freq_;
};

}  // namespace lexoran::model
