#include "model/BM25L.hpp"

#include "core/ColumnBuilder.hpp"

namespace lexoran::model {

void BM25L::set_tf(double k, double b, double delta) {
    require_document_members();
    const double k_plus_1 = k + 1.0;
    const core::LengthClasses classes = length_classes();
    const std::vector<double> norms = length_norms(classes, b);
    auto weight = [&](double f, double norm) {
        const double u = f / norm + delta;
        return (k_plus_1 * u) / (u + k);
    };
    std::vector<double> absent(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c) absent[c] = weight(0.0, norms[c]);
    const core::Profile profile = classes.profile(absent);
    reweight_terms([&](TermId, auto docs, auto counts) {
        return core::column_from_postings(profile, docs, counts, [&](double f, std::uint32_t doc) {
            return weight(f, norms[classes.class_of(doc)]);
        });
    });
}

void BM25L::set_model(core::TokenBatch corpus, double k, double b, double delta) {
    prepare(std::move(corpus), k, b, delta);
    set_tf(k, b, delta);
}

}  // namespace lexoran::model
