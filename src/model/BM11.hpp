/*
 * Declares a single-field model that takes k as its parameter; clone() copies the present object,
 * whereas built_from() makes a new model from a corpus and leaves this one unchanged.
 */
#pragma once
#include "model/SharedParameters.hpp"
#include "model/SingleFieldModel.hpp"

namespace lexoran::model {

// BM25 with full length normalisation (b = 1).
class BM11 : public SingleFieldModel<KParameters> {
public:
    std::unique_ptr<Base> clone() const override { return std::make_unique<BM11>(*this); }
    void set_tf(const Parameters& parameters);
    void set_model(core::CorpusSource corpus, const Parameters& parameters);
    std::unique_ptr<Base> built_from(core::CorpusSource corpus) const override { return build_fresh(*this, std::move(corpus)); }
};

}  // namespace lexoran::model
