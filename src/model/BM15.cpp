#include "model/BM15.hpp"

namespace lexoran::model {

void BM15::set_tf(const Parameters& parameters) {
    require_document_members(false);
    const double k = parameters.k;
    const double k_plus_1 = k + 1.0;
    auto weight = [&](double f) { return (f * k_plus_1) / (f + k); };
    const core::Profile profile = core::uniform_profile(doc_count_, weight(0.0));
    reweight_terms([&](TermId, auto docs, auto counts) {
        return core::column_from_postings(profile, docs, counts, [&](double f, std::uint32_t) { return weight(f); });
    });
}

void BM15::set_model(core::TokenBatch corpus, const Parameters& parameters) {
    prepare(std::move(corpus), parameters);
    set_tf(parameters);
}

}  // namespace lexoran::model
