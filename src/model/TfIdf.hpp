#pragma once
#include "model/SharedParameters.hpp"
#include "model/SingleFieldModel.hpp"

namespace lexoran::model {

// Its model file holds no average length.
class TFIDF : public SingleFieldModel<NoParameters, false> {
public:
    std::unique_ptr<Base> clone() const override { return std::make_unique<TFIDF>(*this); }
    void set_tf();
    void set_idf();
    void set_model(core::TokenBatch corpus);
};

}  // namespace lexoran::model
