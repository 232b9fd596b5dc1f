#pragma once
#include "model/Base.hpp"

namespace lexoran::model {

class BM25 : public Base {
public:
    void set_tf(double k, double b) override;
    void set_model(core::TokenBatch corpus, double k, double b) override;
    void save_model(const std::string& filepath) override;
    void load_model(const std::string& filepath) override;

    double k = 0.0;
    double b = 0.0;
};

}  // namespace lexoran::model
