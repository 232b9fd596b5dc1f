/*
 * Re-weights the stored counts with a delta-shifted BM25 formula; set_model prepares a corpus in a
 * shell and then runs the same set_tf on it.
 */
#include "model/BM25L.hpp"

#include "model/LengthNorms.hpp"

namespace lexoran::model {

void BM25L::set_tf(const Parameters& parameters) {
    require_document_members();
    const double k = parameters.k;
    const double delta = parameters.delta;
    const double k_plus_1 = k + 1.0;
    const core::LengthClasses classes = length_classes();
    const std::vector<double> norms = length_norms(classes, parameters.b, index_.avgdl);
    core::reweight_by_length(index_, classes, [&](double f, std::size_t c) {
        // At k = 1.5 and delta = 0.5, f = 0 still gives 2.5 * 0.5 / 2 = 0.625.
        const double u = f / norms[c] + delta;
        return (k_plus_1 * u) / (u + k);
    });
}

void BM25L::set_model(core::CorpusSource corpus, const Parameters& parameters) {
    BM25L shell;
    build_aside(shell, [&](BM25L& built) {
        built.prepare(std::move(corpus), parameters);
        built.set_tf(parameters);
    });
}

}  // namespace lexoran::model
