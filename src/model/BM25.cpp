/*
 * Weights term counts with saturation set by k and length normalisation set by b; set_model()
 * prepares a separate model from the corpus before weighting it.
 */
#include "model/BM25.hpp"

namespace lexoran::model {

void BM25::set_tf(const Parameters& parameters) {
    require_document_members();
    const double k = parameters.k;
    const double b = parameters.b;
    const double k_plus_1 = k + 1.0;
    const double one_minus_b = 1.0 - b;
    const core::LengthClasses classes = length_classes();
    // ((L × b) / A + (1 − b)) × k, the part of the denominator that depends on the length.
    std::vector<double> length_part(classes.classes());
    // With b = 0.75, k = 2 and L twice A, the part is (1.5 + 0.25) × 2 = 3.5, so f = 1 weighs 3 /
    // 4.5; at average length it is just k.
    for (std::size_t c = 0; c < classes.classes(); ++c)
        length_part[c] = ((static_cast<double>(classes.length(c)) * b) / index_.avgdl + one_minus_b) * k;
    core::reweight_by_length(index_, classes, [&](double f, std::size_t c) { return (f * k_plus_1) / (f + length_part[c]); });
}

void BM25::set_model(core::CorpusSource corpus, const Parameters& parameters) {
    BM25 shell;
    build_aside(shell, [&](BM25& built) {
        built.prepare(std::move(corpus), parameters);
        built.set_tf(parameters);
    });
}

}  // namespace lexoran::model
