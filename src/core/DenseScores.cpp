#include "core/DenseScores.hpp"

#include <algorithm>

namespace lexoran::core {

void DenseScores::score(std::span<const QueryTerm> terms) {
    std::fill(scores_.begin(), scores_.end(), 0.0);
    const auto limit = static_cast<std::uint32_t>(scores_.size());
    double* scores = scores_.data();
    for (const QueryTerm& term : terms) {
        const WeightColumn& column = *term.column;
        const SparseVector& base = *column.base();
        const double idf = term.idf;
        const auto docs = column.docs();
        const auto values = column.values();
        // Adding a zero never changes a score that started at +0.0 (see ScoreKernel).
        if (base.fill * idf == 0.0 && base.docs.empty()) {
            for (std::size_t i = 0; i < docs.size() && docs[i] < limit; ++i) scores[docs[i]] += values[i] * idf;
            continue;
        }
        std::size_t i = 0;
        for (std::uint32_t d = 0; d < limit; ++d) {
            double value;
            if (i < docs.size() && docs[i] == d)
                value = values[i++];
            else
                value = base.at(d);
            scores[d] += value * idf;
        }
    }
}

void DenseScores::select_top(std::size_t n, std::vector<Ranked>& out) const {
    BestN best;
    best.reset(n);
    for (std::uint32_t d = 0; d < scores_.size(); ++d) best.offer({scores_[d], d});
    best.take(out);
}

}  // namespace lexoran::core
