/*
 * Stores one term's document weights as ascending overrides of a shared profile, and derives
 * faster forms of them on demand. Lists lie in a block of the column's own, counted by its owners,
 * or in memory the family keeps, and the kOwned flag decides which address arithmetic applies and
 * who frees. Copies share an owned block with no room to write, so their first append moves them
 * to a new one. A build pushes postings and then notes bounds of the values, while a mapped column
 * must pass its check before its lists or bounds are read. Dense arrays, levels and block bounds
 * are made once, published atomically, and dropped when an append changes the lists.
 */
#include "core/storage/WeightColumn.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <cstring>
#include <new>
#include <utility>

#include "core/util/Checksum.hpp"

namespace lexoran::core {

// The arrays a column derives from its lists on first use, apart from the record: most columns
// never make one.
struct ColumnExtras {
    LazyArray<double> dense;               // see whole_if_common
    LazyArray<std::uint16_t> dense_codes;  // see whole_if_common
    LazyArray<std::uint8_t> levels;        // see levels_if_coded
    LazyArray<WeightColumn::BlockBound> bounds;  // see block_bounds
};

namespace {
// The header of a block a column owns.
struct OwnedHeader {
    std::atomic<std::uint32_t> owners;
    // Kept beside the count because a copy's room_ is 0, yet it still needs the capacity to find
    // where the weights begin.
    std::uint32_t capacity;
};
using Owners = std::atomic<std::uint32_t>;

// Steps back from the documents to the header in front of them, so it is valid only while kOwned
// is set; lists in a family's block have no such header.
OwnedHeader& header_of(const std::uint32_t* docs, std::size_t header) noexcept {
    auto* bytes = reinterpret_cast<std::byte*>(const_cast<std::uint32_t*>(docs)) - header;
    return *std::launder(reinterpret_cast<OwnedHeader*>(bytes));
}
Owners& owners_of(const std::uint32_t* docs, std::size_t header) noexcept { return header_of(docs, header).owners; }
}  // namespace

std::uint32_t WeightColumn::owned_capacity() const noexcept { return header_of(docs_, kOwnedHeader).capacity; }

// Shares the lists instead of copying them. Room becomes 0 unless the source is a view, so an
// append here goes to a new block and cannot write into slots the source still fills. Derived
// arrays are not carried over.
WeightColumn::WeightColumn(const WeightColumn& other) noexcept
    : family_(other.family_),
      docs_(other.docs_),
      size_(other.size_),
      room_(other.is_view() ? kView : 0),
      noted_(other.noted_),
      champion_last_doc_(other.champion_last_doc_),
      flags_(other.flags_),
      unchecked_(other.unchecked_) {
    // Relaxed is enough: the source holds a reference throughout, so the count cannot reach zero
    // meanwhile.
    if ((flags_ & kOwned) != 0) owners_of(docs_, kOwnedHeader).fetch_add(1, std::memory_order_relaxed);
}

// Takes over the source's reference without touching the count. Resetting the source's flags
// clears kOwned, so its destructor does not give up the block a second time.
WeightColumn::WeightColumn(WeightColumn&& other) noexcept
    : family_(std::move(other.family_)),
      docs_(std::exchange(other.docs_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      room_(std::exchange(other.room_, 0)),
      noted_(std::exchange(other.noted_, 0)),
      champion_last_doc_(std::exchange(other.champion_last_doc_, 0)),
      flags_(std::exchange(other.flags_, kNonnegative)),
      unchecked_(other.unchecked_),
      // Moves are never concurrent with uses: plain loads and stores.
      extras_(other.extras_.load(std::memory_order_relaxed)) {
    other.unchecked_.set(false);
    other.extras_.store(nullptr, std::memory_order_relaxed);
}

WeightColumn::~WeightColumn() {
    release_lists();
    delete extras_.load(std::memory_order_relaxed);
}

// Exchanges every field, as docs_, room_ and the kOwned flag only make sense together. Both
// assignments build a temporary and swap with it, so the old lists are released by the temporary's
// destructor.
void WeightColumn::swap(WeightColumn& other) noexcept {
    family_.swap(other.family_);
    std::swap(docs_, other.docs_);
    std::swap(size_, other.size_);
    std::swap(room_, other.room_);
    std::swap(noted_, other.noted_);
    std::swap(champion_last_doc_, other.champion_last_doc_);
    std::swap(flags_, other.flags_);
    const bool unchecked = unchecked_.get();
    unchecked_.set(other.unchecked_.get());
    other.unchecked_.set(unchecked);
    ColumnExtras* extras = extras_.load(std::memory_order_relaxed);
    extras_.store(other.extras_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.extras_.store(extras, std::memory_order_relaxed);
}

// The largest 32-bit number is kView, the mark of a view, so a real length must stay below it:
// 4294967294 passes and 4294967295 throws.
std::uint32_t WeightColumn::checked_length(std::size_t n) {
    if (n >= kView) throw std::length_error("too many documents listed in one column (2^32 - 1 or more)");
    return static_cast<std::uint32_t>(n);
}

// Gives up this column's share of an owned block and does nothing for lists kept by the family.
// docs_ is left pointing at the old block, so a caller that goes on using the column must replace
// it.
void WeightColumn::release_lists() noexcept {
    if ((flags_ & kOwned) == 0) return;
    OwnedHeader& header = header_of(docs_, kOwnedHeader);
    // The last owner frees the block; acquire-release ordering makes the other owners' accesses
    // finish before that.
    if (header.owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        header.~OwnedHeader();
        ::operator delete(reinterpret_cast<std::byte*>(const_cast<std::uint32_t*>(docs_)) - kOwnedHeader);
    }
    flags_ &= static_cast<std::uint8_t>(~kOwned);
}

// Allocates before changing any member, so a failed allocation leaves the column as it was. The
// capacity must be at least size_, since all listed postings are copied. For 5 slots of 8-byte
// weights, the documents take 20 bytes, the weights start at offset 24, and the block is 8 + 24 +
// 40 = 72 bytes.
void WeightColumn::move_lists(std::size_t capacity, std::size_t weight_size, std::size_t weight_align) {
    const std::uint32_t kept = checked_length(capacity);
    // An empty column keeps no block at all, and null docs_ makes weights_at return null.
    if (kept == 0) {
        release_lists();
        docs_ = nullptr;
        size_ = room_ = 0;
        return;
    }
    // The header, the documents, then the weights at their alignment (the block itself is aligned
    // for any of them).
    const std::size_t offset = weights_offset(kept, weight_align);
    auto* block = static_cast<std::byte*>(::operator new(kOwnedHeader + offset + std::size_t{kept} * weight_size));
    static_assert(sizeof(OwnedHeader) == kOwnedHeader);
    new (block) OwnedHeader{{1}, kept};
    auto* docs = reinterpret_cast<std::uint32_t*>(block + kOwnedHeader);
    // The copy comes before release_lists, which may free the source and clears the flag
    // weights_at uses to find the old weights.
    if (size_ != 0) {
        std::memcpy(docs, docs_, std::size_t{size_} * sizeof(std::uint32_t));
        std::memcpy(block + kOwnedHeader + offset, weights_at(weight_size, weight_align), std::size_t{size_} * weight_size);
    }
    release_lists();
    docs_ = docs;
    room_ = kept;
    flags_ |= kOwned;
}

// Empties the arrays but keeps the record holding them for reuse. No other thread may be reading
// the arrays at this point.
void WeightColumn::forget_derived() noexcept {
    if (ColumnExtras* extras = extras_.load(std::memory_order_relaxed)) {
        extras->dense.reset();
        extras->dense_codes.reset();
        extras->levels.reset();
        extras->bounds.reset();
    }
}

// Creates the record without a lock. If two threads race, the exchange lets one publish; the other
// gets the winner's pointer in `extras`, and its own record is freed by the unique_ptr.
ColumnExtras& WeightColumn::extras() const {
    ColumnExtras* extras = extras_.load(std::memory_order_acquire);
    if (extras != nullptr) return *extras;
    auto made = std::make_unique<ColumnExtras>();
    if (extras_.compare_exchange_strong(extras, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *extras;
}

// Binary search over the listed documents, falling back to the profile, so the column must have
// one.
double WeightColumn::at(std::size_t d) const noexcept {
    const auto listed = docs();
    const auto it = std::lower_bound(listed.begin(), listed.end(), static_cast<std::uint32_t>(d));
    if (it != listed.end() && *it == d) return value(static_cast<std::size_t>(it - listed.begin()));
    return profile()->at(d);
}

// Writes in order of precedence: the fill, then the profile's overrides, then this column's own,
// so later writes win. `out` needs room for the profile's size, and is left untouched when there
// is no profile.
void WeightColumn::write_dense(double* out) const {
    if (profile() == nullptr) return;
    const SparseVector& base = *profile();
    std::fill(out, out + base.size, base.fill);
    for (std::size_t i = 0; i < base.docs.size(); ++i) out[base.docs[i]] = base.values[i];
    const auto listed = docs();
    with_values([&](auto values) {
        for (std::size_t i = 0; i < listed.size(); ++i) out[listed[i]] = values[i];
    });
}

WholeWeights WeightColumn::whole_if_common() const {
    // A table this much smaller than the documents costs a query little to scale.
    constexpr std::size_t kDocumentsPerCode = 16;
    WholeWeights whole;
    // Half is enough: of 1000 documents, 500 listed postings qualify and 499 do not.
    if (profile() == nullptr || profile()->size == 0 || std::size_t{size_} * 2 < profile()->size) return whole;
    const SparseVector& base = *profile();
    const std::vector<double>* codes_of = table();
    // The single spare code can stand for one weight only, hence a profile without overrides, and
    // it must fit 16 bits beside the table's own codes. A table of 100 values needs at least 1600
    // documents.
    if (codes_of != nullptr && base.docs.empty() && codes_of->size() <= 0xFFFF &&
        codes_of->size() * kDocumentsPerCode <= base.size) {
        // One past the last table index marks the unlisted documents, which WholeWeights reads as
        // the fill.
        const auto absent = static_cast<std::uint16_t>(codes_of->size());
        whole.codes = extras().dense_codes.get(base.size, [&](std::uint16_t* out) {
            std::fill(out, out + base.size, absent);
            const auto listed = docs();
            const auto listed_codes = weights<std::uint16_t>();
            for (std::size_t i = 0; i < listed.size(); ++i) out[listed[i]] = listed_codes[i];
        });
        whole.table = codes_of->data();
        whole.table_size = codes_of->size();
        whole.fill = base.fill;
        return whole;
    }
    // Everything else common gets plain doubles, including coded columns that fail the conditions
    // above.
    whole.values = extras().dense.get(base.size, [this](double* out) { write_dense(out); });
    return whole;
}

// Quantizes each code once, then maps the documents through that small table. The whole weights
// are returned even when levels cannot be made.
LeveledWeights WeightColumn::levels_if_coded() const {
    LeveledWeights leveled;
    leveled.whole = whole_if_common();
    const WholeWeights& whole = leveled.whole;
    // The largest listed value bounds every listed code's weight (no table scan: the table is
    // shared with other columns and may hold larger weights none of this column's documents has).
    const double largest = listed_max();
    // Written as !(fill >= 0) so that a NaN fill is refused too.
    if (whole.codes == nullptr || !listed_nonnegative() || !std::isfinite(largest) || !(whole.fill >= 0.0) ||
        !std::isfinite(whole.fill))
        return leveled;
    // Dividing by 255 puts the largest weight at the top level: a largest of 5.1 gives a step of
    // about 0.02, and a weight of 1.0 then gets level 50. If all weights are 0 the step is 0 and
    // so is each level.
    leveled.step = std::max(largest, whole.fill) / 255.0;
    const std::size_t size = profile()->size;
    leveled.levels = extras().levels.get(size, [&](std::uint8_t* out) {
        std::vector<std::uint8_t> level_of(whole.table_size + 1);
        for (std::size_t c = 0; c <= whole.table_size; ++c)
            level_of[c] = quantized_level(c < whole.table_size ? whole.table[c] : whole.fill, leveled.step);
        // The code for unlisted documents equals table_size, so it picks the last entry, the
        // fill's level.
        for (std::size_t d = 0; d < size; ++d) out[d] = level_of[std::min<std::size_t>(whole.codes[d], whole.table_size)];
    });
    return leveled;
}

std::span<const WeightColumn::BlockBound> WeightColumn::block_bounds() const {
    const std::size_t listed = size_;
    if (listed == 0) return {};
    // Rounds up, so the last block may be short: 130 postings make 3 blocks, the last holding 2.
    const std::size_t blocks = (listed + kBoundBlock - 1) / kBoundBlock;
    const BlockBound* made = extras().bounds.get(blocks, [&](BlockBound* out) {
        const auto docs = this->docs();
        with_values([&](auto values) {
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::size_t end = std::min(listed, (b + 1) * kBoundBlock);
                double largest = 0.0;
                // A comparison with NaN is false, so a NaN keeps the largest value found so far.
                for (std::size_t i = b * kBoundBlock; i < end; ++i) largest = values[i] > largest ? values[i] : largest;
                out[b] = {docs[end - 1], largest};
            }
        });
    });
    return {made, blocks};
}

WeightColumn WeightColumn::sharing(FamilyRef family, std::span<const std::uint32_t> docs, const ListedWeights& weights) {
    WeightColumn column = viewed(std::move(family), docs, weights, false);
    column.note_listed_values();
    return column;
}

// Stores no pointer to the weights, since they are found through the family's layout from the
// position of the documents. Neither kind of column has room, so an append copies the lists out
// first; only a mapped one counts as a view.
WeightColumn WeightColumn::viewed(FamilyRef family, std::span<const std::uint32_t> docs, const ListedWeights& weights,
                                  bool mapped) {
    WeightColumn column(std::move(family));
    column.docs_ = docs.data();
    column.size_ = checked_length(docs.size());
    column.room_ = mapped ? kView : 0;
    const void* given = column.coded() ? static_cast<const void*>(weights.codes.data()) : weights.values.data();
    const void* found = column.coded() ? static_cast<const void*>(column.weights<std::uint16_t>().data())
                                       : column.weights<double>().data();
    // Checks that the computed address is the one given, as a mismatch would silently read other
    // weights. Empty lists have nothing to misread.
    if (!docs.empty() && found != given)
        throw std::logic_error("a column's weights do not lie where its family's layout puts them");
    return column;
}

// Starts from the sign and bound already noted, so noted_ must not hold a checksum when this runs.
void WeightColumn::note_listed_values() {
    with_values([&](auto values) {
        const std::size_t listed = size_;
        bool nonnegative = listed_nonnegative();
        double largest = listed_max();
        const auto note = [&](double value) {
            nonnegative &= value >= 0.0;  // NaN included
            largest = value > largest ? value : largest;
        };
        // Cleared first, so a list with fewer than kChampions values claims no floor.
        flags_ &= static_cast<std::uint8_t>(~kHasChampions);
        double champion_floor = 0.0;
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
                // Strictly larger, so a tie keeps the earlier posting. With a weakest kept value
                // of 0.3, another 0.3 is passed over while 0.5 takes its place.
                if (!(value > floor)) continue;
                positions[weakest] = static_cast<std::uint32_t>(i);
                find_weakest();
                floor = values[positions[weakest]];
            }
            const auto listed_docs = docs();
            std::uint32_t last = 0;
            // Positions rather than values are kept for this step: the floor holds only for limits
            // beyond the last document among them.
            for (const std::uint32_t position : positions) last = std::max(last, listed_docs[position]);
            champion_floor = floor;
            champion_last_doc_ = last;
            flags_ |= kHasChampions;
        }
        flags_ = static_cast<std::uint8_t>(nonnegative ? flags_ | kNonnegative : flags_ & ~kNonnegative);
        set_noted(largest, champion_floor);
    });
}

WeightColumn WeightColumn::viewing_unchecked(FamilyRef family, std::span<const std::uint32_t> docs,
                                             const ListedWeights& weights, std::uint64_t checksum) {
    WeightColumn column = viewed(std::move(family), docs, weights, true);
    // Until the check succeeds, noted_ is a checksum, and listed_max() or champion_floor() would
    // make meaningless bounds of it.
    column.noted_ = checksum;
    column.unchecked_.set(true);
    return column;
}

// Costs one flag read once the column has passed. A failure throws with the flag still set, so the
// next call checks again.
void WeightColumn::check(std::mutex& lock) const {
    if (!unchecked_.get()) return;
    const std::lock_guard<std::mutex> held(lock);
    // Another thread may have finished the check while this one waited for the lock.
    if (!unchecked_.get()) return;
    const std::size_t limit = size();
    const auto docs = this->docs();
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i] >= limit)
            throw std::invalid_argument("document " + std::to_string(docs[i]) + " is past the vector's length " +
                                        std::to_string(limit));
        if (i != 0 && docs[i] <= docs[i - 1])
            throw std::invalid_argument("document " + std::to_string(docs[i]) + " follows " + std::to_string(docs[i - 1]));
    }
    Checksum sum;
    sum.update(std::as_bytes(docs));
    const std::vector<double>* codes_of = table();
    sum.update(codes_of != nullptr ? std::as_bytes(codes()) : std::as_bytes(plain_values()));
    // The digest covers the documents first and the weights second; the order matters to the
    // result.
    if (sum.digest() != noted_) throw std::invalid_argument("the documents and weights do not match their checksum");
    // Codes are compared with the table's size before note_listed_values looks values up through
    // them.
    if (codes_of != nullptr)
        for (const std::uint16_t code : codes())
            if (code >= codes_of->size())
                throw std::invalid_argument("code " + std::to_string(code) + " is past its table (" +
                                            std::to_string(codes_of->size()) + " values)");
    // The column is not const where it lives (a table's element); first uses are serialised above
    // and publish through the flag. The checksum gives way to the values noted.
    auto& checked = const_cast<WeightColumn&>(*this);
    checked.noted_ = 0;
    checked.note_listed_values();
    // Cleared last, so no thread skips the check while the noted values are still being replaced.
    unchecked_.set(false);
}

// Picks a fill, then lists each document whose bits differ from it. The choice affects only the
// length of the lists, not the weights read back.
WeightColumn WeightColumn::from_dense(std::span<const double> dense, ColumnFamilies* families) {
    // The most frequent bit pattern becomes the fill; a cheap guess first, since most columns
    // are dominated by one value.
    double fill = 0.0;
    if (!dense.empty()) {
        std::unordered_map<std::uint64_t, std::size_t> tally;
        const std::size_t sample = std::min<std::size_t>(dense.size(), 64);
        // Samples up to 64 evenly spread values: of 1000, positions 0, 15, 31 and so on up to 984.
        // Counting bit patterns keeps 0.0 and -0.0 apart and lets identical NaNs be counted
        // together.
        for (std::size_t i = 0; i < sample; ++i) ++tally[std::bit_cast<std::uint64_t>(dense[i * dense.size() / sample])];
        std::uint64_t best = 0;
        std::size_t best_count = 0;
        for (const auto& [bits, count] : tally)
            if (count > best_count) best = bits, best_count = count;
        fill = std::bit_cast<double>(best);
        // The guess stands only with more than half the sample: 33 of 64 keeps it, while 32 leads
        // to a count over all values.
        if (best_count * 2 <= sample) {
            tally.clear();
            for (const double v : dense) ++tally[std::bit_cast<std::uint64_t>(v)];
            best_count = 0;
            for (const auto& [bits, count] : tally)
                if (count > best_count) best = bits, best_count = count;
            fill = std::bit_cast<double>(best);
        }
    }
    WeightColumn column(families != nullptr ? families->uniform(dense.size(), fill)
                                            : make_family(uniform_profile(dense.size(), fill)));
    // push drops values with the fill's exact bits, and the loop supplies the ascending order it
    // requires.
    for (std::size_t d = 0; d < dense.size(); ++d) column.push(static_cast<std::uint32_t>(d), dense[d], fill);
    column.finish();
    return column;
}

}  // namespace lexoran::core
