/*
 * Weights a term count f in a document of length L, with average length A, as f × (k + 1) / (f +
 * (L / A) × k).
 */
#include "model/BM11.hpp"

namespace lexoran::model {

void BM11::set_tf(const Parameters& parameters) {
    require_document_members();
    const double k = parameters.k;
    const double k_plus_1 = k + 1.0;
    const core::LengthClasses classes = length_classes();
    // Computed once per length class, then looked up by class. With k = 1 and L twice A the part
    // is 2, so f = 1 weighs 2 / 3.
    std::vector<double> length_part(classes.classes());  // (L / A) × k
    for (std::size_t c = 0; c < classes.classes(); ++c)
        length_part[c] = (static_cast<double>(classes.length(c)) / index_.avgdl) * k;
    core::reweight_by_length(index_, classes, [&](double f, std::size_t c) { return (f * k_plus_1) / (f + length_part[c]); });
}

void BM11::set_model(core::CorpusSource corpus, const Parameters& parameters) {
    BM11 shell;
    build_aside(shell, [&](BM11& built) {
        built.prepare(std::move(corpus), parameters);
        built.set_tf(parameters);
    });
}

}  // namespace lexoran::model
