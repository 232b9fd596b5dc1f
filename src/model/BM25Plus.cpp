#include "model/BM25Plus.hpp"

#include "core/ColumnBuilder.hpp"

namespace lexoran::model {

void BM25Plus::set_tf(double k, double b, double delta) {
    require_document_members();
    const double k_plus_1 = k + 1.0;
    const core::LengthClasses classes = length_classes();
    std::vector<double> length_part = length_norms(classes, b);  // k × N
    for (double& part : length_part) part = k * part;
    std::vector<double> absent(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c) absent[c] = (k_plus_1 * 0.0) / (0.0 + length_part[c]) + delta;
    const core::Profile profile = classes.profile(absent);
    reweight_terms([&](TermId, auto docs, auto counts) {
        return core::column_from_postings(profile, docs, counts, [&](double f, std::uint32_t doc) {
            return (k_plus_1 * f) / (f + length_part[classes.class_of(doc)]) + delta;
        });
    });
}

void BM25Plus::set_model(core::TokenBatch corpus, double k, double b, double delta) {
    prepare(std::move(corpus), k, b, delta);
    set_tf(k, b, delta);
}

}  // namespace lexoran::model
