#pragma once
#include "model/SharedParameters.hpp"
#include "model/SingleFieldModel.hpp"

namespace lexoran::model {

// BM25 without length normalisation (b = 0).
class BM15 : public SingleFieldModel<KParameters> {
public:
    void set_tf(const Parameters& parameters);
    void set_model(core::TokenBatch corpus, const Parameters& parameters);
};

}  // namespace lexoran::model
