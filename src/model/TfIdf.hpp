#pragma once
#include "model/Base.hpp"

namespace lexoran::model {

class TFIDF : public Base {
public:
    void set_tf();
    void set_idf();
    void set_model(core::TokenBatch corpus);
    void save_model(const std::string& filepath) override;
    void load_model(const std::string& filepath) override;
};

}  // namespace lexoran::model
