#include "model/BM11.hpp"

#include "core/ColumnBuilder.hpp"

namespace lexoran::model {

void BM11::set_tf(double k) {
    require_document_members();
    const double k_plus_1 = k + 1.0;
    const core::LengthClasses classes = length_classes();
    std::vector<double> length_part(classes.classes());  // (L / A) × k
    std::vector<double> absent(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c) {
        length_part[c] = (static_cast<double>(classes.length(c)) / avgdl_) * k;
        absent[c] = (0.0 * k_plus_1) / (0.0 + length_part[c]);
    }
    const core::Profile profile = classes.profile(absent);
    reweight_terms([&](TermId, auto docs, auto counts) {
        return core::column_from_postings(profile, docs, counts, [&](double f, std::uint32_t doc) {
            return (f * k_plus_1) / (f + length_part[classes.class_of(doc)]);
        });
    });
}

void BM11::set_model(core::TokenBatch corpus, double k) {
    prepare(std::move(corpus), k);
    set_tf(k);
}

}  // namespace lexoran::model
