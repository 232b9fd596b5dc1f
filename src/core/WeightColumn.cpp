/*
 * Reads and builds weight vectors kept in layers: a fill value, the profile's overrides, then the
 * column's own, where the later layer wins. Single reads search the layers by bisection, while
 * write_dense lays them over one another in a full array. from_dense goes the other way: it picks
 * a fill and lists the values whose bits differ from it.
 */
#include "core/WeightColumn.hpp"

#include <algorithm>
#include <unordered_map>

namespace lexoran::core {

namespace {
double lookup(const std::vector<std::uint32_t>& docs, const std::vector<double>& values, std::size_t d,
              bool& found) noexcept {
    // Finds the first entry not below d, so docs must ascend: in 2, 5, 9, a search for 6 lands on
    // 9 and reports nothing found. The flag is needed because a listed value may itself be 0.
    const auto it = std::lower_bound(docs.begin(), docs.end(), static_cast<std::uint32_t>(d));
    found = it != docs.end() && *it == d;
    return found ? values[static_cast<std::size_t>(it - docs.begin())] : 0.0;
}
}  // namespace

double SparseVector::at(std::size_t d) const noexcept {
    bool found = false;
    const double v = lookup(docs, values, d, found);
    return found ? v : fill;
}

Profile uniform_profile(std::size_t size, double fill) {
    auto profile = std::make_shared<SparseVector>();
    profile->size = size;
    profile->fill = fill;
    return profile;
}

double WeightColumn::at(std::size_t d) const noexcept {
    bool found = false;
    const double v = lookup(docs_, values_, d, found);
    return found ? v : base_->at(d);
}

void WeightColumn::write_dense(double* out) const {
    if (!base_) return;
    const SparseVector& base = *base_;
    std::fill(out, out + base.size, base.fill);
    for (std::size_t i = 0; i < base.docs.size(); ++i) out[base.docs[i]] = base.values[i];
    // Written last, so that the column's values replace the profile's at documents both list.
    for (std::size_t i = 0; i < docs_.size(); ++i) out[docs_[i]] = values_[i];
}

std::span<const double> WeightColumn::dense_if_common() const {
    // Of 10 documents, 5 listed are enough for an array and 4 are not.
    if (!base_ || base_->size == 0 || docs_.size() * 2 < base_->size) return {};
    return {dense_.get(base_->size, [this](double* out) { write_dense(out); }), base_->size};
}

WeightColumn WeightColumn::from_dense(std::span<const double> dense) {
    // The most frequent bit pattern becomes the fill; a cheap guess first, since most columns
    // are dominated by one value.
    double fill = 0.0;
    if (!dense.empty()) {
        std::unordered_map<std::uint64_t, std::size_t> tally;
        const std::size_t sample = std::min<std::size_t>(dense.size(), 64);
        // The sample is spread evenly: of 640 values, every tenth is read.
        for (std::size_t i = 0; i < sample; ++i) ++tally[std::bit_cast<std::uint64_t>(dense[i * dense.size() / sample])];
        std::uint64_t best = 0;
        std::size_t best_count = 0;
        for (const auto& [bits, count] : tally)
            if (count > best_count) best = bits, best_count = count;
        fill = std::bit_cast<double>(best);
        // The guess stands only with more than half of the sample, such as 33 of 64. A poor fill
        // costs space but no accuracy, since push lists whatever differs from it.
        if (best_count * 2 <= sample) {
            tally.clear();
            for (const double v : dense) ++tally[std::bit_cast<std::uint64_t>(v)];
            best_count = 0;
            for (const auto& [bits, count] : tally)
                if (count > best_count) best = bits, best_count = count;
            fill = std::bit_cast<double>(best);
        }
    }
    WeightColumn column(uniform_profile(dense.size(), fill));
    for (std::size_t d = 0; d < dense.size(); ++d) column.push(static_cast<std::uint32_t>(d), dense[d], fill);
    column.shrink();
    return column;
}

}  // namespace lexoran::core
