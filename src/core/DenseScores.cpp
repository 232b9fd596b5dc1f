#include "core/DenseScores.hpp"

#include <algorithm>
#include <functional>
#include <cstring>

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
}

namespace {

using Lanes = double __attribute__((vector_size(16)));
using Bits = long long __attribute__((vector_size(16)));

inline Lanes load(const double* at) noexcept {
    Lanes pair;
    std::memcpy(&pair, at, sizeof pair);
    return pair;
}

constexpr std::uint32_t kChunk = 16;

// The largest of kChunk scores, two lanes at a time; `nan` collects whether any is NaN.
inline double chunk_max(const double* scores, Bits& nan) noexcept {
    Lanes top = load(scores);
    nan |= top != top;
    for (std::uint32_t k = 2; k < kChunk; k += 2) {
        const Lanes pair = load(scores + k);
        nan |= pair != pair;
        const Bits greater = pair > top;
        top = (Lanes)(((Bits)pair & greater) | ((Bits)top & ~greater));
    }
    return top[0] > top[1] ? top[0] : top[1];
}

}  // namespace

void DenseScores::select_top(std::size_t n, std::vector<Ranked>& out) {
    out.clear();
    if (n == 0) return;
    BestN best;
    best.reset(n);
    const auto count = static_cast<std::uint32_t>(scores_.size());
    const double* scores = scores_.data();
    const std::uint32_t chunks = count / kChunk;
    if (chunks >= n) {
        // n chunks hold a score at least as large as the n-th largest chunk maximum, so the
        // n-th best score is at least that: chunks whose maximum is below it are passed over.
        chunk_max_.resize(chunks);
        Bits nan = {0, 0};
        for (std::uint32_t c = 0; c < chunks; ++c) chunk_max_[c] = chunk_max(scores + c * kChunk, nan);
        if ((nan[0] | nan[1]) == 0) {
            floor_heap_.assign(chunk_max_.begin(), chunk_max_.begin() + static_cast<std::ptrdiff_t>(n));
            std::make_heap(floor_heap_.begin(), floor_heap_.end(), std::greater<>());
            for (std::uint32_t c = static_cast<std::uint32_t>(n); c < chunks; ++c)
                if (chunk_max_[c] > floor_heap_.front()) {
                    std::pop_heap(floor_heap_.begin(), floor_heap_.end(), std::greater<>());
                    floor_heap_.back() = chunk_max_[c];
                    std::push_heap(floor_heap_.begin(), floor_heap_.end(), std::greater<>());
                }
            const double floor = floor_heap_.front();
            for (std::uint32_t c = 0; c < chunks; ++c)
                if (chunk_max_[c] >= floor)
                    for (std::uint32_t d = c * kChunk; d < (c + 1) * kChunk; ++d) best.offer({scores[d], d});
            for (std::uint32_t d = chunks * kChunk; d < count; ++d) best.offer({scores[d], d});
            best.take(out);
            return;
        }
    }
    for (std::uint32_t d = 0; d < count; ++d) best.offer({scores[d], d});
    best.take(out);
}

}  // namespace lexoran::core
