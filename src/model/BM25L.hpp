#pragma once
#include "model/DeltaShift.hpp"

namespace lexoran::model {

// BM25 with the length-normalised frequency shifted by delta before saturation.
class BM25L : public DeltaShift {
public:
    void set_tf(double k, double b, double delta);
    void set_model(core::TokenBatch corpus, double k, double b, double delta);
};

}  // namespace lexoran::model
