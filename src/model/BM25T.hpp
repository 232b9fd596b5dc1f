#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>

#include "model/SingleFieldModel.hpp"

namespace lexoran::model {

struct BM25TParameters {
    double k;
    double b;
    double eps;
    std::uint32_t max_iter;
    static auto table() {
        return std::tuple{Parameter<BM25TParameters, double>{"k", &BM25TParameters::k, 1.5},
                          Parameter<BM25TParameters, double>{"b", &BM25TParameters::b, 0.75},
                          Parameter<BM25TParameters, double>{"eps", &BM25TParameters::eps, 0.05},
                          Parameter<BM25TParameters, std::uint32_t>{"max_iter", &BM25TParameters::max_iter, 100}};
    }
};

// BM25 with a saturation parameter per term, found by a damped Newton iteration.
class BM25T : public SingleFieldModel<BM25TParameters> {
public:
    std::unique_ptr<Base> clone() const override { return std::make_unique<BM25T>(*this); }
    void set_tf(const Parameters& parameters);
    // `work`, where given, may stop an iteration that max_iter lets run for hours (Interrupted).
    double compute_optimal_k(std::string_view word, double k, double sum_log_c, double eps, std::uint32_t max_iter,
                             core::WorkControl* work = nullptr) const;
    void set_model(core::CorpusSource corpus, const Parameters& parameters);
    std::unique_ptr<Base> built_from(core::CorpusSource corpus) const override;

    // For a corpus split into parts in order (shards): every term of df's sum of log c over this
    // part's documents, continuing from its value in `starts` (0.0 where it has none), with the
    // object's avgdl and the given b. Taken part after part, the last part's sums are what set_tf
    // sums over the whole corpus.
    core::TermTable<double> log_sums(double b, const core::TermDoubles& starts) const;
    // set_tf with each term's sum of log c given (the whole corpus's) instead of summed over this
    // object's documents: ValueError for a term of df that has none.
    void set_tf_from_log_sums(const Parameters& parameters, const core::TermDoubles& sums);

    const core::TermTable<double>& optk_set() const noexcept { return optk_set_; }
    void set_optk_set(core::TermDoubles value) {
        optk_set_ = import_table(std::move(value));
        compact_if_sparse();
    }

protected:
    void mark_extra_terms(std::vector<std::uint8_t>& used) const override { optk_set_.mark_ids(used); }
    void remap_extra_terms(const std::vector<TermId>& old_to_new) override { optk_set_.remap(old_to_new); }
    void replace_members(Base&& built) noexcept override;
    OwnTables own_term_tables() const override { return {{"optk_set", &optk_set_}}; }
    void replace_own_term_tables(std::vector<core::TermTable<double>>&& tables) noexcept override {
        optk_set_ = std::move(tables[0]);
    }

private:
    // set_tf, with the sums of log c from `sums` where given.
    void set_tf(const Parameters& parameters, const core::TermTable<double>* sums);
    // Values of `values` for the terms this object knows, by its ids (none is added).
    core::TermTable<double> known_terms(const core::TermDoubles& values) const;

    template <class DocumentFrequency>
    double iterate(double k, double sum_log_c, double eps, std::uint32_t max_iter, DocumentFrequency&& dfw,
                   core::WorkControl* work) const;

    core::TermTable<double> optk_set_;
};

}  // namespace lexoran::model
