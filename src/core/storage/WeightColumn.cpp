/*
 * Builds, reads and checks weight vectors held as a shared profile plus listed overrides, where a
 * listed document's weight wins over the profile's. Columns come from a dense vector, shared
 * memory or a mapping, and note_listed_values then records the sign, largest value and champions
 * that later bounds rely on. For a mapping that step waits for check(), which has to succeed
 * before the lists are read. Dense, coded, level and block arrays are derived from the lists on
 * first use and kept in the column, the levels being made from the dense codes.
 */
#include "core/storage/WeightColumn.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/util/Checksum.hpp"

namespace lexoran::core {

namespace {
// Binary search, so `docs` must ascend. The match is compared with the full-width d, so an index
// past 32 bits, cut short for the search, cannot pass for a listed document.
double lookup(std::span<const std::uint32_t> docs, std::span<const double> values, std::size_t d,
              bool& found) noexcept {
    const auto it = std::lower_bound(docs.begin(), docs.end(), static_cast<std::uint32_t>(d));
    found = it != docs.end() && *it == d;
    return found ? values[static_cast<std::size_t>(it - docs.begin())] : 0.0;
}
}  // namespace

double SparseVector::at(std::size_t d) const noexcept {
    bool found = false;
    const double v = lookup(docs, values, d, found);
    // The flag decides, not the value: an override may itself be 0.0 where the fill is not.
    return found ? v : fill;
}

Profile uniform_profile(std::size_t size, double fill) {
    auto profile = std::make_shared<SparseVector>();
    profile->size = size;
    profile->fill = fill;
    return profile;
}

// Needs a base for any document that is not listed; only write_dense and whole_if_common allow for
// a column without one.
double WeightColumn::at(std::size_t d) const noexcept {
    const auto docs = lists_.docs();
    const auto it = std::lower_bound(docs.begin(), docs.end(), static_cast<std::uint32_t>(d));
    if (it != docs.end() && *it == d) return value(static_cast<std::size_t>(it - docs.begin()));
    return base_->at(d);
}

// `out` must have room for base.size doubles. The three passes go from weakest to strongest: fill,
// profile overrides, then the column's own list, which must come last to win.
void WeightColumn::write_dense(double* out) const {
    if (!base_) return;
    const SparseVector& base = *base_;
    std::fill(out, out + base.size, base.fill);
    for (std::size_t i = 0; i < base.docs.size(); ++i) out[base.docs[i]] = base.values[i];
    const auto docs = lists_.docs();
    with_values([&](auto values) {
        for (std::size_t i = 0; i < docs.size(); ++i) out[docs[i]] = values[i];
    });
}

WholeWeights WeightColumn::whole_if_common() const {
    // A table this much smaller than the documents costs a query little to scale.
    constexpr std::size_t kDocumentsPerCode = 16;
    // Returned empty when under half the documents are listed: of 1000, 499 listed give 998 < 1000
    // and no array, while 500 are enough.
    WholeWeights whole;
    if (!base_ || base_->size == 0 || lists_.size() * 2 < base_->size) return whole;
    const SparseVector& base = *base_;
    // The one extra code can stand for only one weight, so the profile must have no overrides.
    // That code equals the table's size and must fit 16 bits, hence the 0xFFFF limit. A table of
    // 100 values needs at least 1600 documents.
    if (table_ && base.docs.empty() && table_->size() <= 0xFFFF && table_->size() * kDocumentsPerCode <= base.size) {
        const auto absent = static_cast<std::uint16_t>(table_->size());
        whole.codes = dense_codes_.get(base.size, [&](std::uint16_t* out) {
            std::fill(out, out + base.size, absent);
            const auto docs = lists_.docs();
            const auto codes = lists_.weights<std::uint16_t>();
            for (std::size_t i = 0; i < docs.size(); ++i) out[docs[i]] = codes[i];
        });
        whole.table = table_->data();
        whole.table_size = table_->size();
        whole.fill = base.fill;
        return whole;
    }
    whole.values = dense_.get(base.size, [this](double* out) { write_dense(out); });
    return whole;
}

LeveledWeights WeightColumn::levels_if_coded() const {
    LeveledWeights leveled;
    leveled.whole = whole_if_common();
    const WholeWeights& whole = leveled.whole;
    // The largest listed value bounds every listed code's weight (no table scan: the table is
    // shared with other columns and may hold larger weights none of this column's documents has).
    if (whole.codes == nullptr || !nonnegative_ || !std::isfinite(max_value_) || !(whole.fill >= 0.0) ||
        !std::isfinite(whole.fill))
        return leveled;
    // With a largest weight of 510 the step is 2, and a weight of 7 gets level floor(3.5 + 0.5) =
    // 4, read back as 8: off by half a step. If all weights are 0 the step is 0 and so is every
    // level.
    leveled.step = std::max(max_value_, whole.fill) / 255.0;
    const std::size_t size = base_->size;
    leveled.levels = levels_.get(size, [&](std::uint8_t* out) {
        // Quantized once per code instead of once per document; the extra last slot holds the
        // fill's level. Table values above this column's largest are capped at 255, but none of
        // its documents uses them.
        std::vector<std::uint8_t> level_of(whole.table_size + 1);
        for (std::size_t c = 0; c <= whole.table_size; ++c)
            level_of[c] = quantized_level(c < whole.table_size ? whole.table[c] : whole.fill, leveled.step);
        for (std::size_t d = 0; d < size; ++d) out[d] = level_of[std::min<std::size_t>(whole.codes[d], whole.table_size)];
    });
    return leveled;
}

std::span<const WeightColumn::BlockBound> WeightColumn::block_bounds() const {
    const std::size_t listed = lists_.size();
    if (listed == 0) return {};
    // Rounded up, so the last block may be short: 130 postings make 3 blocks, ending at positions
    // 63, 127 and 129.
    const std::size_t blocks = (listed + kBoundBlock - 1) / kBoundBlock;
    const BlockBound* made = bounds_.get(blocks, [&](BlockBound* out) {
        const auto docs = lists_.docs();
        with_values([&](auto values) {
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::size_t end = std::min(listed, (b + 1) * kBoundBlock);
                double largest = 0.0;
                for (std::size_t i = b * kBoundBlock; i < end; ++i) largest = values[i] > largest ? values[i] : largest;
                out[b] = {docs[end - 1], largest};
            }
        });
    });
    return {made, blocks};
}

WeightColumn WeightColumn::sharing(Profile base, std::span<const std::uint32_t> docs, const ListedWeights& weights,
                                   const std::shared_ptr<const void>& keeper) {
    // Unlike a mapped view, this reads every listed weight at once to note the bounds, with no
    // check to follow.
    WeightColumn column = viewed(std::move(base), docs, weights, keeper, false);
    column.note_listed_values();
    return column;
}

WeightColumn WeightColumn::viewed(Profile base, std::span<const std::uint32_t> docs, const ListedWeights& weights,
                                  const std::shared_ptr<const void>& keeper, bool mapped) {
    // The table alone decides which span of `weights` is used: codes if it is set, values if not.
    WeightColumn column(std::move(base), weights.table);
    const auto lists = [&](auto listed) {
        return mapped ? ColumnLists::view(docs, listed, keeper) : ColumnLists::shared(docs, listed, keeper);
    };
    column.lists_ = weights.table ? lists(weights.codes) : lists(weights.values);
    return column;
}

// Starts from the sign and largest value already held, so a repeated call can widen these bounds
// but never tighten them. The champions are found afresh; with fewer than kChampions listed there
// are none and champion_floor() gives 0.
void WeightColumn::note_listed_values() {
    with_values([&](auto values) {
        const std::size_t listed = lists_.size();
        bool nonnegative = nonnegative_;
        double largest = max_value_;
        const auto note = [&](double value) {
            nonnegative &= value >= 0.0;  // NaN included
            largest = value > largest ? value : largest;
        };
        champions_ = false;
        const std::size_t seeded = std::min(listed, kChampions);
        for (std::size_t i = 0; i < seeded; ++i) note(values[i]);
        if (listed >= kChampions) {
            // One pass (loading a file runs this over every posting): the kChampions largest
            // values, kept as positions; the weakest is replaced by any larger.
            std::array<std::uint32_t, kChampions> positions;
            for (std::size_t i = 0; i < kChampions; ++i) positions[i] = static_cast<std::uint32_t>(i);
            std::size_t weakest = 0;
            const auto find_weakest = [&] {
                weakest = 0;
                for (std::size_t i = 1; i < kChampions; ++i)
                    if (values[positions[i]] < values[positions[weakest]]) weakest = i;
            };
            find_weakest();
            double floor = values[positions[weakest]];
            for (std::size_t i = kChampions; i < listed; ++i) {
                const double value = values[i];
                note(value);
                // Only a strictly larger value costs a new search for the weakest. If the first
                // ten values are 1 to 10, then 4 replaces 1 and the floor becomes 2, and 12
                // replaces 2 and makes it 3. Ties leave the earlier document in place.
                if (!(value > floor)) continue;
                positions[weakest] = static_cast<std::uint32_t>(i);
                find_weakest();
                floor = values[positions[weakest]];
            }
            const auto docs = lists_.docs();
            // Replacements leave the positions out of order, so the last document has to be
            // searched for.
            std::uint32_t last = 0;
            for (const std::uint32_t position : positions) last = std::max(last, docs[position]);
            champion_floor_ = floor;
            champion_last_doc_ = last;
            champions_ = true;
        }
        nonnegative_ = nonnegative;
        max_value_ = largest;
    });
}

WeightColumn WeightColumn::viewing_unchecked(Profile base, std::span<const std::uint32_t> docs,
                                             const ListedWeights& weights, const std::shared_ptr<const void>& keeper,
                                             std::uint64_t checksum) {
    WeightColumn column = viewed(std::move(base), docs, weights, keeper, true);
    column.checksum_ = checksum;
    column.unchecked_.set(true);
    return column;
}

// All callers for one column must pass the same mutex. A failed check leaves the flag set, so the
// next call checks again and raises again.
void WeightColumn::check(std::mutex& lock) const {
    if (!unchecked_.get()) return;
    const std::lock_guard<std::mutex> held(lock);
    // Another thread may have finished the check while this one waited for the lock.
    if (!unchecked_.get()) return;
    const std::size_t limit = size();
    const auto docs = lists_.docs();
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i] >= limit)
            throw std::invalid_argument("document " + std::to_string(docs[i]) + " is past the vector's length " +
                                        std::to_string(limit));
        // Equal neighbours are refused too: the binary searches expect one entry per document.
        if (i != 0 && docs[i] <= docs[i - 1])
            throw std::invalid_argument("document " + std::to_string(docs[i]) + " follows " + std::to_string(docs[i - 1]));
    }
    Checksum sum;
    sum.update(std::as_bytes(docs));
    sum.update(table_ ? std::as_bytes(codes()) : std::as_bytes(plain_values()));
    if (sum.digest() != checksum_) throw std::invalid_argument("the documents and weights do not match their checksum");
    // Must precede note_listed_values, which looks each code up in the table without a range
    // check.
    if (table_)
        for (const std::uint16_t code : codes())
            if (code >= table_->size())
                throw std::invalid_argument("code " + std::to_string(code) + " is past its table (" +
                                            std::to_string(table_->size()) + " values)");
    // The column is not const where it lives (a table's element); first uses are serialised above
    // and publish through the flag.
    const_cast<WeightColumn*>(this)->note_listed_values();
    unchecked_.set(false);
}

WeightColumn WeightColumn::from_dense(std::span<const double> dense) {
    // The most frequent bit pattern becomes the fill; a cheap guess first, since most columns
    // are dominated by one value.
    double fill = 0.0;
    if (!dense.empty()) {
        // Keyed by bits, as push compares: 0.0 and -0.0 count apart, and a NaN matches its own
        // pattern.
        std::unordered_map<std::uint64_t, std::size_t> tally;
        const std::size_t sample = std::min<std::size_t>(dense.size(), 64);
        // Samples are spread over the whole vector: with 1000 values they fall at 0, 15, 31 and so
        // on up to 984. Vectors of 64 or fewer are read in full.
        for (std::size_t i = 0; i < sample; ++i) ++tally[std::bit_cast<std::uint64_t>(dense[i * dense.size() / sample])];
        std::uint64_t best = 0;
        std::size_t best_count = 0;
        for (const auto& [bits, count] : tally)
            if (count > best_count) best = bits, best_count = count;
        fill = std::bit_cast<double>(best);
        // The guess stands only with more than half the sample, 33 of 64; at 32 every value is
        // counted. A poor fill would lengthen the list but not change any weight.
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
    // Offers every document in ascending order; push drops those whose bits equal the fill.
    for (std::size_t d = 0; d < dense.size(); ++d) column.push(static_cast<std::uint32_t>(d), dense[d], fill);
    column.finish();
    return column;
}

}  // namespace lexoran::core
