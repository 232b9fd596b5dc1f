/*
 * Computes tf as count over document length, and idf as ln(N) − ln(df + 1). A rebuild runs
 * statistics, idf and tf in that order.
 */
#include "model/TfIdf.hpp"

#include <cmath>

namespace lexoran::model {

void TFIDF::set_idf() {
    // A term in 9 of 100 documents gets ln 100 − ln 10 ≈ 2.303; one in all 100 gets slightly less
    // than 0.
    const double log_n = std::log(static_cast<double>(index_.doc_count));
    index_.df.for_each([&](TermId id, double df) { index_.idf.set(id, log_n - std::log(df + 1.0)); });
}

void TFIDF::set_tf() {
    require_document_members();
    const core::LengthClasses classes = length_classes();
    // A count of 3 in a document of length 12 becomes 0.25.
    core::reweight_by_length(index_, classes, [&](double f, std::size_t c) { return f / static_cast<double>(classes.length(c)); });
}

void TFIDF::set_model(core::CorpusSource corpus) {
    TFIDF shell;
    build_aside(shell, [&](TFIDF& built) {
        built.init(std::move(corpus));
        built.set_idf();
        built.set_tf();
    });
}

}  // namespace lexoran::model
