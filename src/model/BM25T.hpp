#pragma once
#include <string_view>

#include "model/Base.hpp"

namespace lexoran::model {

// BM25 with a saturation parameter per term, found by a damped Newton iteration.
class BM25T : public Base {
public:
    void set_tf(double k, double b, double eps, std::uint32_t max_iter);
    double compute_optimal_k(std::string_view word, double k, double sum_log_c, double eps,
                             std::uint32_t max_iter) const;
    void set_model(core::TokenBatch corpus, double k, double b, double eps, std::uint32_t max_iter);
    void save_model(const std::string& filepath) override;
    void load_model(const std::string& filepath) override;

    const core::TermTable<double>& optk_set() const noexcept { return optk_set_; }
    void set_optk_set(core::TermDoubles value) { optk_set_ = import_table(std::move(value)); }

    double k = 0.0;
    double b = 0.0;
    double eps = 0.0;
    std::uint32_t max_iter = 0;

protected:
    void mark_extra_terms(std::vector<std::uint8_t>& used) const override { optk_set_.mark_ids(used); }
    void remap_extra_terms(const std::vector<TermId>& old_to_new) override { optk_set_.remap(old_to_new); }

private:
    template <class DocumentFrequency>
    static double iterate(double k, double sum_log_c, double eps, std::uint32_t max_iter, DocumentFrequency&& dfw);

    core::TermTable<double> optk_set_;
};

}  // namespace lexoran::model
