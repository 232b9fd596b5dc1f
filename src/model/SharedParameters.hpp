#pragma once
#include <tuple>

#include "model/Parameters.hpp"

namespace lexoran::model {

// Models without parameters (TFIDF).
struct NoParameters {
    static std::tuple<> table() { return {}; }
};

// The parameters of the BM25 relatives whose only parameter is the saturation k (BM11, BM15).
struct KParameters {
    double k;
    static auto table() { return std::tuple{Parameter<KParameters, double>{"k", &KParameters::k, 1.5}}; }
};

// The parameters of the BM25 variants with a lower-bound shift (BM25L, BM25Plus).
struct DeltaParameters {
    double k;
    double b;
    double delta;
    static auto table() {
        return std::tuple{Parameter<DeltaParameters, double>{"k", &DeltaParameters::k, 1.5},
                          Parameter<DeltaParameters, double>{"b", &DeltaParameters::b, 0.75},
                          Parameter<DeltaParameters, double>{"delta", &DeltaParameters::delta, 1.0}};
    }
};

}  // namespace lexoran::model
