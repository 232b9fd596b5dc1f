#include "core/retrieval/methods/pruning/QuantizedSums.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/retrieval/ScoreKernels.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lexoran::core {

namespace {

// Documents scored at a time: the sums of a chunk stay in cache while every term passes.
constexpr std::size_t kChunk = 1 << 14;
static_assert(kChunk % QuantizedSums::kBlock == 0);
// What one float operation on these sums may round, in units (sums stay below two units), with
// room to spare: each term's share is rounded a few times and added once, and each exact score
// rounds once per token, far less.
constexpr double kRoundingPerOperation = 0x1p-20;

// sums[d] (+)= scale[0] * levels[0][d] + ... for d in [begin, end), four documents an
// instruction where SSE2 is there.
template <std::size_t kTerms, bool kFromZero>
void add_levels(float* __restrict sums, const std::uint8_t* const* levels, const float* scale, std::size_t begin,
                std::size_t end) noexcept {
    const auto level = first_of<kTerms>(levels);
    const auto times = first_of<kTerms>(scale);
    std::size_t d = begin;
#if defined(__SSE2__)
    // Sixteen documents a round: their levels widened to four vectors of four floats.
    const __m128i zero = _mm_setzero_si128();
    __m128 times_v[kTerms];
    for (std::size_t k = 0; k < kTerms; ++k) times_v[k] = _mm_set1_ps(times[k]);
    for (; d + 16 <= end; d += 16) {
        __m128 sum[4];
        for (std::size_t q = 0; q < 4; ++q) sum[q] = kFromZero ? _mm_setzero_ps() : _mm_loadu_ps(sums + d + 4 * q);
        for (std::size_t k = 0; k < kTerms; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(level[k] + d));
            const __m128i low = _mm_unpacklo_epi8(bytes, zero);
            const __m128i high = _mm_unpackhi_epi8(bytes, zero);
            const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                      _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
            for (std::size_t q = 0; q < 4; ++q)
                sum[q] = _mm_add_ps(sum[q], _mm_mul_ps(_mm_cvtepi32_ps(words[q]), times_v[k]));
        }
        for (std::size_t q = 0; q < 4; ++q) _mm_storeu_ps(sums + d + 4 * q, sum[q]);
    }
#endif
    for (; d < end; ++d) {
        float sum = kFromZero ? 0.0f : sums[d];
        for (std::size_t k = 0; k < kTerms; ++k) sum += times[k] * static_cast<float>(level[k][d]);
        sums[d] = sum;
    }
}

void add_levels(std::size_t count, bool from_zero, float* sums, const std::uint8_t* const* levels, const float* scale,
                std::size_t begin, std::size_t end) noexcept {
    with_terms_at_once(count, from_zero, [&](auto terms, auto from_zero_c) {
        add_levels<decltype(terms)::value, decltype(from_zero_c)::value>(sums, levels, scale, begin, end);
    });
}

// The largest of `count` sums (all numbers), four accumulators of four where SSE2 is there.
float largest_of(const float* sums, std::size_t count) noexcept {
    std::size_t k = 0;
    float high = -HUGE_VALF;
#if defined(__SSE2__)
    if (count >= 16) {
        __m128 high_v[4];
        for (std::size_t q = 0; q < 4; ++q) high_v[q] = _mm_loadu_ps(sums + 4 * q);
        for (k = 16; k + 16 <= count; k += 16)
            for (std::size_t q = 0; q < 4; ++q) high_v[q] = _mm_max_ps(high_v[q], _mm_loadu_ps(sums + k + 4 * q));
        __m128 m = _mm_max_ps(_mm_max_ps(high_v[0], high_v[1]), _mm_max_ps(high_v[2], high_v[3]));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
        high = _mm_cvtss_f32(m);
    }
#endif
    for (; k < count; ++k) high = std::max(high, sums[k]);
    return high;
}

}  // namespace

bool QuantizedSums::score(std::span<const PrunableTerm> terms) {
    const std::size_t doc_count = sums_.size();
    double bound = 0.0;  // the largest score the query can give
    double tokens = 0.0;
    for (const PrunableTerm& term : terms) {
        bound += term.bound * term.tokens;
        tokens += term.tokens;
    }
    if (!(bound >= DBL_MIN) || !std::isfinite(bound)) return false;
    unit_ = std::ldexp(1.0, std::ilogb(bound));
    // Rounding, generously: bound / unit_ < 2 bounds every partial sum.
    margin_ = (tokens + static_cast<double>(terms.size()) + 4.0) * 2.0 * kRoundingPerOperation;
    terms_.clear();
    const auto limit = static_cast<std::uint32_t>(doc_count);
    for (const PrunableTerm& prunable : terms) {
        const WeightColumn& column = *prunable.column;
        // Every product of a term bounded by 0 is an exact 0 (weights >= 0, at most its largest
        // one): it adds nothing to any sum, whatever its idf over the unit would be.
        if (prunable.bound == 0.0) continue;
        // Divided first: idf × tokens alone can overflow where every weight's share of the
        // bound is finite.
        const double per_unit = prunable.idf / unit_ * prunable.tokens;
        if (!std::isfinite(per_unit)) return false;
        Term term{nullptr, nullptr, &column, column.listed_before(limit), 0, per_unit};
        const LeveledWeights leveled = column.levels_if_coded();
        if (!leveled.empty()) {
            term.levels = leveled.levels;
            term.scale = per_unit * leveled.step;
            // A level is within half a step of its weight (and of the rounding of finding it).
            margin_ += term.scale * 0.5 * (1.0 + kRoundingPerOperation);
        } else {
            term.whole = leveled.whole.values;
        }
        terms_.push_back(term);
    }
    // Leveled terms first, together: the others then add into sums already there.
    std::stable_partition(terms_.begin(), terms_.end(), [](const Term& term) { return term.levels != nullptr; });
    for (std::size_t begin = 0; begin < doc_count; begin += kChunk) score_chunk(begin, std::min(doc_count, begin + kChunk));
    return true;
}

void QuantizedSums::score_chunk(std::size_t begin, std::size_t end) {
    float* sums = sums_.data();
    bool cleared = false;
    std::size_t t = 0;
    while (t < terms_.size() && terms_[t].levels != nullptr) {
        const std::uint8_t* levels[kMostTermsAtOnce];
        float scale[kMostTermsAtOnce];
        std::size_t run = 0;
        for (; run < kMostTermsAtOnce && t < terms_.size() && terms_[t].levels != nullptr; ++run, ++t) {
            levels[run] = terms_[t].levels;
            scale[run] = static_cast<float>(terms_[t].scale);
        }
        add_levels(run, !cleared, sums, levels, scale, begin, end);
        cleared = true;
    }
    if (!cleared) std::fill(sums + begin, sums + end, 0.0f);
    for (; t < terms_.size(); ++t) {
        Term& term = terms_[t];
        const double scale = term.scale;
        if (term.whole != nullptr) {
            for (std::size_t d = begin; d < end; ++d) sums[d] += static_cast<float>(term.whole[d] * scale);
            continue;
        }
        const std::uint32_t* docs = term.column->docs().data();
        term.column->with_values([&](auto values) {
            std::size_t i = term.next;
            for (; i < term.end && docs[i] < end; ++i) sums[docs[i]] += static_cast<float>(values[i] * scale);
            term.next = i;
        });
    }
    for (std::size_t first = begin; first < end; first += kBlock)
        block_max_[first / kBlock] = largest_of(sums + first, std::min(kBlock, end - first));
}

float QuantizedSums::cutoff(double threshold) const noexcept {
    const double least = threshold / unit_ - margin_;
    if (!(least >= -FLT_MAX)) return -HUGE_VALF;
    float cut = static_cast<float>(least);
    if (static_cast<double>(cut) > least) cut = std::nextafter(cut, -HUGE_VALF);
    return cut;
}

double QuantizedSums::lowest_score(float sum) const noexcept {
    // The margin bounds the error both ways; widened once more for the rounding of this sum.
    const double least = (static_cast<double>(sum) - margin_ * (1.0 + kRoundingPerOperation)) * unit_;
    return least > 0.0 ? least : 0.0;
}

}  // namespace lexoran::core
