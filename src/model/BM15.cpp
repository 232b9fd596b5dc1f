/*
 * Weights a term count by f × (k + 1) / (f + k), which grows with f but stays below k + 1 for
 * positive k.
 */
#include "model/BM15.hpp"

namespace lexoran::model {

void BM15::set_tf(const Parameters& parameters) {
    require_document_members(false);
    const double k = parameters.k;
    const double k_plus_1 = k + 1.0;
    auto weight = [&](double f) { return (f * k_plus_1) / (f + k); };
    // The profile takes the weight of an absent term, 0 / (0 + k) = 0 for positive k; with k = 1,
    // f = 3 weighs 6 / 4 = 1.5.
    const core::Profile profile = core::uniform_profile(index_.doc_count, weight(0.0));
    // BM15 does not read document lengths: every document is in one class.
    core::reweight_by_class(index_, profile, 1, [](std::uint32_t) -> std::size_t { return 0; },
                      [&](double f, std::size_t) { return weight(f); });
}

void BM15::set_model(core::CorpusSource corpus, const Parameters& parameters) {
    BM15 shell;
    build_aside(shell, [&](BM15& built) {
        built.prepare(std::move(corpus), parameters);
        built.set_tf(parameters);
    });
}

}  // namespace lexoran::model
