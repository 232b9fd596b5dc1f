#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Loops over arrays of scores that more than one top-n method runs.
namespace lexoran::core {

// scores[doc[i]] += value[i] * idf, i < count: locals the compiler keeps in registers (the
// stores cannot reach them) and four postings a round.
template <class Values>
void add_listed(double* __restrict scores, const std::uint32_t* __restrict doc, Values value, std::size_t count,
                double idf) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        scores[doc[i]] += value[i] * idf;
        scores[doc[i + 1]] += value[i + 1] * idf;
        scores[doc[i + 2]] += value[i + 2] * idf;
        scores[doc[i + 3]] += value[i + 3] * idf;
    }
    for (; i < count; ++i) scores[doc[i]] += value[i] * idf;
}

// scores[d] += weight[d] * idf for d in [begin, end): a term whose column keeps every document.
inline void add_whole(double* __restrict scores, const double* __restrict weight, double idf, std::size_t begin,
                      std::size_t end) noexcept {
    for (std::size_t d = begin; d < end; ++d) scores[d] += weight[d] * idf;
}

// Terms whose every document's product is looked up by code (WholeWeights' codes, each with its
// table scaled by idf), added kTerms at a time so that each score is read and written once for
// all of them: scores[d] = ((scores[d] + p0) + p1) + ..., the order of adding them one by one.
// From +0 instead of scores[d] when kFromZero.
template <std::size_t kTerms, bool kFromZero>
void add_coded_terms(double* __restrict scores, const std::uint16_t* const* codes, const double* const* scaled,
                     std::size_t begin, std::size_t end) noexcept {
    const std::uint16_t* code[kTerms];
    const double* product[kTerms];
    for (std::size_t k = 0; k < kTerms; ++k) {
        code[k] = codes[k];
        product[k] = scaled[k];
    }
    for (std::size_t d = begin; d < end; ++d) {
        double score = kFromZero ? 0.0 : scores[d];
        for (std::size_t k = 0; k < kTerms; ++k) score += product[k][code[k][d]];
        scores[d] = score;
    }
}

// add_coded_terms for 1 <= count <= kMostCodedTerms terms.
inline constexpr std::size_t kMostCodedTerms = 4;
inline void add_coded_terms(std::size_t count, bool from_zero, double* scores, const std::uint16_t* const* codes,
                            const double* const* scaled, std::size_t begin, std::size_t end) noexcept {
    switch (count * 2 + (from_zero ? 1 : 0)) {
        case 2: return add_coded_terms<1, false>(scores, codes, scaled, begin, end);
        case 3: return add_coded_terms<1, true>(scores, codes, scaled, begin, end);
        case 4: return add_coded_terms<2, false>(scores, codes, scaled, begin, end);
        case 5: return add_coded_terms<2, true>(scores, codes, scaled, begin, end);
        case 6: return add_coded_terms<3, false>(scores, codes, scaled, begin, end);
        case 7: return add_coded_terms<3, true>(scores, codes, scaled, begin, end);
        case 8: return add_coded_terms<4, false>(scores, codes, scaled, begin, end);
        default: return add_coded_terms<4, true>(scores, codes, scaled, begin, end);
    }
}

// The largest of `count` scores, NaN ignored (-infinity when all are NaN).
inline double largest_plain(const double* scores, std::size_t count) noexcept {
    double high = -HUGE_VAL;
    for (std::size_t k = 0; k < count; ++k) high = scores[k] > high ? scores[k] : high;
    return high;
}

// The same for kCount scores, vectorised.
#if defined(__SSE2__)
template <std::size_t kCount>
inline double largest(const double* scores) noexcept {
    static_assert(kCount % 8 == 0);
    // max_pd returns its second operand when the first is NaN: NaN never enters an accumulator.
    // Four accumulators, written out: the loop is short enough to unroll completely.
    __m128d a = _mm_set1_pd(-HUGE_VAL);
    __m128d b = a;
    __m128d c = a;
    __m128d d = a;
    for (std::size_t k = 0; k < kCount; k += 8) {
        a = _mm_max_pd(_mm_loadu_pd(scores + k), a);
        b = _mm_max_pd(_mm_loadu_pd(scores + k + 2), b);
        c = _mm_max_pd(_mm_loadu_pd(scores + k + 4), c);
        d = _mm_max_pd(_mm_loadu_pd(scores + k + 6), d);
    }
    __m128d m = _mm_max_pd(_mm_max_pd(a, b), _mm_max_pd(c, d));
    m = _mm_max_pd(m, _mm_unpackhi_pd(m, m));
    return _mm_cvtsd_f64(m);
}
#else
template <std::size_t kCount>
inline double largest(const double* scores) noexcept {
    return largest_plain(scores, kCount);
}
#endif

// The largest of a block of `count` <= kCount scores: vectorised when the block is full.
template <std::size_t kCount>
inline double largest_of(const double* scores, std::size_t count) noexcept {
    return count == kCount ? largest<kCount>(scores) : largest_plain(scores, count);
}

}  // namespace lexoran::core
