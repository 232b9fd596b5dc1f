#pragma once
#include "model/SaturationOnly.hpp"

namespace lexoran::model {

// BM25 without length normalisation (b = 0).
class BM15 : public SaturationOnly {
public:
    void set_tf(double k);
    void set_model(core::TokenBatch corpus, double k);
};

}  // namespace lexoran::model
