#include "core/DenseScores.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lexoran::core {

void DenseScores::score(std::span<const QueryTerm> terms) {
    const auto limit = static_cast<std::uint32_t>(scores_.size());
    double* scores = scores_.data();
    // The array is cleared by the first token, or by adding it into zeros when it comes whole.
    bool cleared = false;
    for (const QueryTerm& term : terms) {
        const WeightColumn& column = *term.column;
        const SparseVector& base = *column.base();
        const double idf = term.idf;
        if (const auto whole = column.dense_if_common(); !whole.empty()) {
            const double* __restrict weight = whole.data();
            double* __restrict out = scores;
            if (cleared) {
                for (std::uint32_t d = 0; d < limit; ++d) out[d] += weight[d] * idf;
            } else {
                for (std::uint32_t d = 0; d < limit; ++d) out[d] = 0.0 + weight[d] * idf;
                cleared = true;
            }
            continue;
        }
        if (!cleared) {
            std::fill(scores_.begin(), scores_.end(), 0.0);
            cleared = true;
        }
        const auto docs = column.docs();
        const auto values = column.values();
        // Adding a zero never changes a score that started at +0.0 (see ScoreKernel).
        if (base.fill * idf == 0.0 && base.docs.empty()) {
            // Columns may run past the document count (after doc_n was lowered).
            const std::size_t end = docs.empty() || docs.back() < limit
                                        ? docs.size()
                                        : static_cast<std::size_t>(std::lower_bound(docs.begin(), docs.end(), limit) - docs.begin());
            const std::uint32_t* doc = docs.data();
            const double* value = values.data();
            for (std::size_t i = 0; i < end; ++i) scores[doc[i]] += value[i] * idf;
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
    if (!cleared) std::fill(scores_.begin(), scores_.end(), 0.0);
}

namespace {

using Lanes = double __attribute__((vector_size(16)));
using Mask = long long __attribute__((vector_size(16)));

// Whether any of 16 scores exceeds the threshold (NaN never does), two lanes at a time.
inline bool any_above(const double* scores, double threshold) noexcept {
    const Lanes limit = {threshold, threshold};
    Mask above = {0, 0};
    for (int k = 0; k < 16; k += 2) {
        Lanes pair;
        std::memcpy(&pair, scores + k, sizeof pair);
        above |= pair > limit;
    }
    return (above[0] | above[1]) != 0;
}

// Whether any of 16 scores reaches the floor.
inline bool any_reaching(const double* scores, double floor) noexcept {
    const Lanes limit = {floor, floor};
    Mask reaching = {0, 0};
    for (int k = 0; k < 16; k += 2) {
        Lanes pair;
        std::memcpy(&pair, scores + k, sizeof pair);
        reaching |= pair >= limit;
    }
    return (reaching[0] | reaching[1]) != 0;
}

}  // namespace

void DenseScores::select_top(std::size_t n, double floor, std::vector<Ranked>& out) const {
    out.clear();
    if (n == 0) return;
    BestN best;
    best.reset(n);
    const auto count = static_cast<std::uint32_t>(scores_.size());
    const double* scores = scores_.data();
    constexpr std::uint32_t kChunk = 16;
    std::uint32_t d = 0;
    if (floor > -HUGE_VAL) {
        // Scores below the floor are beaten by n others: the heap fills from those reaching it.
        while (d < count && !best.full()) {
            if (count - d >= kChunk && !any_reaching(scores + d, floor)) {
                d += kChunk;
                continue;
            }
            const std::uint32_t end = std::min(count, d + kChunk);
            for (; d < end && !best.full(); ++d)
                if (scores[d] >= floor) best.offer({scores[d], d});
        }
        if (!best.full()) {  // a floor that was not one: rank without it
            best.reset(n);
            d = 0;
        }
    }
    for (; d < count && !(best.full() && !std::isnan(best.worst().score)); ++d) best.offer({scores[d], d});
    // Documents now come in ascending order behind a full heap of numbers: only a strictly
    // higher score can enter, so whole chunks are passed over with one vectorisable test.
    while (d < count) {
        const double threshold = best.worst().score;
        if (count - d >= kChunk) {
            if (!any_above(scores + d, threshold)) {
                d += kChunk;
                continue;
            }
        }
        const std::uint32_t end = std::min(count, d + kChunk);
        for (; d < end; ++d)
            if (scores[d] > best.worst().score) best.offer({scores[d], d});
    }
    best.take(out);
}

}  // namespace lexoran::core
