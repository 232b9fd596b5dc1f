#pragma once
#include "model/Base.hpp"

namespace lexoran::model {

// The BM25 variants with a lower-bound shift (BM25L, BM25Plus): members, model file and build
// sequence are shared; each class supplies its weights.
class DeltaShift : public Base {
public:
    void save_model(const std::string& filepath) override;
    void load_model(const std::string& filepath) override;

    double k = 0.0;
    double b = 0.0;
    double delta = 0.0;

protected:
    // What every set_model of these classes does before its own weights: store the
    // parameters, compute the statistics and Base's idf.
    void prepare(core::TokenBatch corpus, double k, double b, double delta);
    // (L × b) / A + (1 − b) for every length class.
    std::vector<double> length_norms(const core::LengthClasses& classes, double b) const;
};

}  // namespace lexoran::model
