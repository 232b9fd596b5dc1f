#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

// The first kCount of `items`, as locals: a kernel that reads its terms' arrays through them
// keeps them in registers (its stores to the scores cannot reach them).
template <std::size_t kCount, class T>
std::array<T, kCount> first_of(const T* items) noexcept {
    std::array<T, kCount> local;
    for (std::size_t k = 0; k < kCount; ++k) local[k] = items[k];
    return local;
}

// Terms whose columns keep every document's weight as a double, added kTerms at a time so that
// each score is read and written once for all of them: scores[d] = ((scores[d] + w0[d] * idf0)
// + w1[d] * idf1) + ..., the order of adding them one by one. From +0 instead of scores[d] when
// kFromZero.
template <std::size_t kTerms, bool kFromZero>
void add_whole_terms(double* __restrict scores, const double* const* weights, const double* idfs, std::size_t begin,
                     std::size_t end) noexcept {
    const auto weight = first_of<kTerms>(weights);
    const auto idf = first_of<kTerms>(idfs);
    std::size_t d = begin;
#if defined(__SSE2__)
    // Written out: inlined into its caller, the loop was left scalar. The same products and sums
    // per document, four documents a round.
    __m128d times[kTerms];
    for (std::size_t k = 0; k < kTerms; ++k) times[k] = _mm_set1_pd(idf[k]);
    for (; d + 4 <= end; d += 4) {
        __m128d low = kFromZero ? _mm_setzero_pd() : _mm_loadu_pd(scores + d);
        __m128d high = kFromZero ? _mm_setzero_pd() : _mm_loadu_pd(scores + d + 2);
        for (std::size_t k = 0; k < kTerms; ++k) {
            low = _mm_add_pd(low, _mm_mul_pd(_mm_loadu_pd(weight[k] + d), times[k]));
            high = _mm_add_pd(high, _mm_mul_pd(_mm_loadu_pd(weight[k] + d + 2), times[k]));
        }
        _mm_storeu_pd(scores + d, low);
        _mm_storeu_pd(scores + d + 2, high);
    }
#endif
    for (; d < end; ++d) {
        double score = kFromZero ? 0.0 : scores[d];
        for (std::size_t k = 0; k < kTerms; ++k) score += weight[k][d] * idf[k];
        scores[d] = score;
    }
}

// Terms whose every document's product is looked up by code (WholeWeights' codes, each with its
// table scaled by idf), added kTerms at a time so that each score is read and written once for
// all of them: scores[d] = ((scores[d] + p0) + p1) + ..., the order of adding them one by one.
// From +0 instead of scores[d] when kFromZero.
template <std::size_t kTerms, bool kFromZero>
void add_coded_terms(double* __restrict scores, const std::uint16_t* const* codes, const double* const* scaled,
                     std::size_t begin, std::size_t end) noexcept {
    const auto code = first_of<kTerms>(codes);
    const auto product = first_of<kTerms>(scaled);
    for (std::size_t d = begin; d < end; ++d) {
        double score = kFromZero ? 0.0 : scores[d];
        for (std::size_t k = 0; k < kTerms; ++k) score += product[k][code[k][d]];
        scores[d] = score;
    }
}

// Kernels that add up to this many terms at once, picked by count and start.
inline constexpr std::size_t kMostTermsAtOnce = 4;

// Calls kernel(std::integral_constant<std::size_t, count>, std::bool_constant<from_zero>) for
// 1 <= count <= kMostTermsAtOnce: one instance of a kernel per count and start.
template <class Kernel>
inline void with_terms_at_once(std::size_t count, bool from_zero, Kernel&& kernel) noexcept {
    using One = std::integral_constant<std::size_t, 1>;
    using Two = std::integral_constant<std::size_t, 2>;
    using Three = std::integral_constant<std::size_t, 3>;
    using Four = std::integral_constant<std::size_t, 4>;
    switch (count * 2 + (from_zero ? 1 : 0)) {
        case 2: return kernel(One{}, std::false_type{});
        case 3: return kernel(One{}, std::true_type{});
        case 4: return kernel(Two{}, std::false_type{});
        case 5: return kernel(Two{}, std::true_type{});
        case 6: return kernel(Three{}, std::false_type{});
        case 7: return kernel(Three{}, std::true_type{});
        case 8: return kernel(Four{}, std::false_type{});
        default: return kernel(Four{}, std::true_type{});
    }
}

// add_whole_terms for 1 <= count <= kMostTermsAtOnce terms.
inline void add_whole_terms(std::size_t count, bool from_zero, double* scores, const double* const* weights,
                            const double* idfs, std::size_t begin, std::size_t end) noexcept {
    with_terms_at_once(count, from_zero, [&](auto terms, auto from_zero_c) {
        add_whole_terms<decltype(terms)::value, decltype(from_zero_c)::value>(scores, weights, idfs, begin, end);
    });
}

// add_coded_terms for 1 <= count <= kMostTermsAtOnce terms.
inline void add_coded_terms(std::size_t count, bool from_zero, double* scores, const std::uint16_t* const* codes,
                            const double* const* scaled, std::size_t begin, std::size_t end) noexcept {
    with_terms_at_once(count, from_zero, [&](auto terms, auto from_zero_c) {
        add_coded_terms<decltype(terms)::value, decltype(from_zero_c)::value>(scores, codes, scaled, begin, end);
    });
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
