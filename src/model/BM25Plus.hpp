#pragma once
#include "model/DeltaShift.hpp"

namespace lexoran::model {

// BM25 with delta added to the saturated weight.
class BM25Plus : public DeltaShift {
public:
    void set_tf(double k, double b, double delta);
    void set_model(core::TokenBatch corpus, double k, double b, double delta);
};

}  // namespace lexoran::model
