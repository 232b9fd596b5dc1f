#include "core/DenseScores.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexoran::core {

namespace {

// scores[doc[i]] += value[i] * idf, i < count: locals the compiler keeps in registers (the
// stores cannot reach them) and four postings a round.
void add_listed(double* __restrict scores, const std::uint32_t* __restrict doc, const double* __restrict value,
                std::size_t count, double idf) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        scores[doc[i]] += value[i] * idf;
        scores[doc[i + 1]] += value[i + 1] * idf;
        scores[doc[i + 2]] += value[i + 2] * idf;
        scores[doc[i + 3]] += value[i + 3] * idf;
    }
    for (; i < count; ++i) scores[doc[i]] += value[i] * idf;
}

}  // namespace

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
            add_listed(scores, docs.data(), values.data(), column.listed_before(limit), idf);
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

// The largest of 16 scores, NaN ignored (-infinity when all are NaN), and its comparison with a
// bound: whether any of them exceeds or reaches it.
#if defined(__SSE2__)
inline __m128d largest_pair(const double* scores) noexcept {
    // max_pd returns its second operand when the first is NaN: NaN never enters an accumulator.
    __m128d high[4];
    for (int a = 0; a < 4; ++a) high[a] = _mm_set1_pd(-HUGE_VAL);
    for (int k = 0; k < 16; k += 2) high[(k / 2) % 4] = _mm_max_pd(_mm_loadu_pd(scores + k), high[(k / 2) % 4]);
    return _mm_max_pd(_mm_max_pd(high[0], high[1]), _mm_max_pd(high[2], high[3]));
}
inline bool any_above(const double* scores, double threshold) noexcept {
    return _mm_movemask_pd(_mm_cmpgt_pd(largest_pair(scores), _mm_set1_pd(threshold))) != 0;
}
inline bool any_reaching(const double* scores, double floor) noexcept {
    return _mm_movemask_pd(_mm_cmpge_pd(largest_pair(scores), _mm_set1_pd(floor))) != 0;
}
#else
inline bool any_above(const double* scores, double threshold) noexcept {
    bool above = false;
    for (int k = 0; k < 16; ++k) above |= scores[k] > threshold;
    return above;
}
inline bool any_reaching(const double* scores, double floor) noexcept {
    bool reaching = false;
    for (int k = 0; k < 16; ++k) reaching |= scores[k] >= floor;
    return reaching;
}
#endif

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
