/*
 * Declares a model without parameters, whose idf and tf steps can also be run on their own and
 * which can be copied or built anew from another corpus.
 */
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
    void set_model(core::CorpusSource corpus);
    std::unique_ptr<Base> built_from(core::CorpusSource corpus) const override {
        auto built = std::make_unique<TFIDF>();
        // Set before set_model, so it is in place when the build starts. Nothing else is carried
        // over, as there are no parameters.
        built->index_.work = index_.work;
        built->set_model(std::move(corpus));
        return built;
    }
};

}  // namespace lexoran::model
