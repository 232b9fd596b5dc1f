/*
 * Computes saturated BM25 weights and lifts them by delta; set_model prepares the corpus first,
 * because set_tf requires the document members.
 */
#include "model/BM25Plus.hpp"

#include "model/LengthNorms.hpp"

namespace lexoran::model {

void BM25Plus::set_tf(const Parameters& parameters) {
    require_document_members();
    const double k = parameters.k;
    const double delta = parameters.delta;
    const double k_plus_1 = k + 1.0;
    const core::LengthClasses classes = length_classes();
    std::vector<double> length_part = length_norms(classes, parameters.b, index_.avgdl);  // k × N
    for (double& part : length_part) part = k * part;
    // With k = 1.5, a norm of 1, delta = 1 and f = 2, this gives 5 / 3.5 + 1, about 2.43.
    core::reweight_by_length(index_, classes, [&](double f, std::size_t c) { return (k_plus_1 * f) / (f + length_part[c]) + delta; });
}

void BM25Plus::set_model(core::CorpusSource corpus, const Parameters& parameters) {
    BM25Plus shell;
    build_aside(shell, [&](BM25Plus& built) {
        built.prepare(std::move(corpus), parameters);
        built.set_tf(parameters);
    });
}

}  // namespace lexoran::model
