/*
 * Gives single-field BM25 weighting its two settings, k and b, with defaults 1.5 and 0.75, and the
 * overrides through which generic code copies, rebuilds or re-weights a model without knowing its
 * type.
 */
#pragma once
#include <tuple>

#include "model/SingleFieldModel.hpp"

namespace lexoran::model {

struct BM25Parameters {
    double k;
    double b;
    static auto table() {
        return std::tuple{Parameter<BM25Parameters, double>{"k", &BM25Parameters::k, 1.5},
                          Parameter<BM25Parameters, double>{"b", &BM25Parameters::b, 0.75}};
    }
};

class BM25 : public SingleFieldModel<BM25Parameters> {
public:
    std::unique_ptr<Base> clone() const override { return std::make_unique<BM25>(*this); }
    void set_tf(const Parameters& parameters);
    void set_model(core::CorpusSource corpus, const Parameters& parameters);
    std::unique_ptr<Base> built_from(core::CorpusSource corpus) const override { return build_fresh(*this, std::move(corpus)); }

    // The braces fill Parameters in declaration order, so k must stay before b in BM25Parameters.
    void set_tf_slot(double k, double b) override { set_tf({k, b}); }
    void set_model_slot(core::TokenBatch corpus, double k, double b) override { set_model(std::move(corpus), {k, b}); }
};

}  // namespace lexoran::model
