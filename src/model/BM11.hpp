#pragma once
#include "model/SaturationOnly.hpp"

namespace lexoran::model {

// BM25 with full length normalisation (b = 1).
class BM11 : public SaturationOnly {
public:
    void set_tf(double k);
    void set_model(core::TokenBatch corpus, double k);
};

}  // namespace lexoran::model
