#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace lexoran::core {

// A floor of the n-th largest of `values` (1 <= n <= their count, none NaN): one of them, v,
// that at least n of them reach, so at most the n-th largest and usually just below it. Found
// from a histogram of the values (three passes free of data-dependent branches) where a
// selection mispredicts about half of its comparisons; exact by selection when the values do
// not span a finite range that buckets can divide. `scratch` is working memory.
template <class Value>
Value nth_largest_floor(std::span<const Value> values, std::size_t n, std::vector<Value>& scratch) {
    // About one bucket a value, at most kMostBuckets: the counts are cleared and scanned each time.
    constexpr std::size_t kMostBuckets = 1024;
    const std::size_t buckets = std::clamp<std::size_t>(std::bit_ceil(values.size()), 64, kMostBuckets);
    Value low = values[0];
    Value high = values[0];
    for (const Value v : values) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (low == high) return high;
    const double span = static_cast<double>(high) - static_cast<double>(low);
    const double scale = static_cast<double>(buckets - 1) / span;
    // A span of a few subnormals has no finite scale: 0 times it would be NaN, no bucket.
    if (!std::isfinite(span) || !std::isfinite(scale)) {
        scratch.assign(values.begin(), values.end());
        const auto nth = scratch.begin() + static_cast<std::ptrdiff_t>(n - 1);
        std::nth_element(scratch.begin(), nth, scratch.end(), std::greater<Value>());
        return *nth;
    }
    // Any deterministic map from values to buckets keeps the answer sound: the same map picks
    // the values the answer is the least of.
    const auto bucket = [&](Value v) {
        return static_cast<std::int32_t>(std::min((static_cast<double>(v) - static_cast<double>(low)) * scale,
                                                  static_cast<double>(buckets - 1)));
    };
    std::array<std::uint32_t, kMostBuckets> counts;
    std::fill_n(counts.begin(), buckets, 0u);
    for (const Value v : values) ++counts[static_cast<std::size_t>(bucket(v))];
    auto first = static_cast<std::int32_t>(buckets);  // the buckets from `first` on hold at least n values
    for (std::size_t reached = 0; reached < n;) reached += counts[static_cast<std::size_t>(--first)];
    // The least of them, its test turned into an index: a branch would mispredict often.
    const Value passed_over[2] = {high, Value{0}};
    const Value kept[2] = {Value{0}, Value{1}};
    Value least = high;
    for (const Value v : values) {
        const std::size_t in = bucket(v) >= first ? 1 : 0;
        least = std::min(least, v * kept[in] + passed_over[in]);
    }
    return least;
}

}  // namespace lexoran::core
