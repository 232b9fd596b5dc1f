#pragma once
#include "model/Base.hpp"

namespace lexoran::model {

// The one-parameter BM25 relatives (BM11, BM15): members, model file and build sequence are
// shared; each class supplies its weights.
class SaturationOnly : public Base {
public:
    void save_model(const std::string& filepath) override;
    void load_model(const std::string& filepath) override;

    double k = 0.0;

protected:
    // What every set_model of these classes does before its own weights: store the
    // parameters, compute the statistics and Base's idf.
    void prepare(core::TokenBatch corpus, double k);
};

}  // namespace lexoran::model
