#include "model/BM15.hpp"

#include "core/ColumnBuilder.hpp"

namespace lexoran::model {

void BM15::set_tf(double k) {
    require_document_members(false);
    const double k_plus_1 = k + 1.0;
    const core::Profile profile = core::uniform_profile(doc_count_, (0.0 * k_plus_1) / (0.0 + k));
    reweight_terms([&](TermId, auto docs, auto counts) {
        return core::column_from_postings(profile, docs, counts,
                                          [&](double f, std::uint32_t) { return (f * k_plus_1) / (f + k); });
    });
}

void BM15::set_model(core::TokenBatch corpus, double k) {
    prepare(std::move(corpus), k);
    set_tf(k);
}

}  // namespace lexoran::model
