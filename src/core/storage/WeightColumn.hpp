#pragma once
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/storage/ColumnFamily.hpp"
#include "core/util/CopiedFlag.hpp"

namespace lexoran::core {

// An array derived from a column (a dense copy, block bounds), made on first use. Many threads
// may ask for it at once (queries share an object): the first array published wins and the
// others are dropped. Copies of the owner start without one.
template <class T>
class LazyArray {
public:
    LazyArray() = default;
    LazyArray(const LazyArray&) noexcept {}
    LazyArray& operator=(const LazyArray&) noexcept {
        reset();
        return *this;
    }
    // Moves are never concurrent with uses (nothing reads what is being moved): plain loads and
    // stores, not read-modify-writes, which cost a locked instruction each.
    LazyArray(LazyArray&& other) noexcept : data_(other.release()) {}
    LazyArray& operator=(LazyArray&& other) noexcept {
        if (this != &other) {
            delete[] release();
            data_.store(other.release(), std::memory_order_relaxed);
        }
        return *this;
    }
    ~LazyArray() { delete[] data_.load(); }

    // Not while another thread may read it. A plain load first: appends call it per posting, and
    // there is almost never an array to drop.
    void reset() noexcept {
        if (data_.load(std::memory_order_relaxed) != nullptr) delete[] data_.exchange(nullptr);
    }

    template <class Fill>
    const T* get(std::size_t size, Fill&& fill) const {
        T* data = data_.load(std::memory_order_acquire);
        if (data != nullptr) return data;
        std::unique_ptr<T[]> made(new T[size]);
        fill(made.get());
        T* expected = nullptr;
        if (data_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return made.release();
        return expected;
    }

private:
    T* release() noexcept {
        T* data = data_.load(std::memory_order_relaxed);
        data_.store(nullptr, std::memory_order_relaxed);
        return data;
    }

    mutable std::atomic<T*> data_{nullptr};
};

// Listed weights as plain doubles, or as 16-bit codes into a table of values shared by many
// columns: both read as values[i].
struct PlainValues {
    const double* values;
    double operator[](std::size_t i) const noexcept { return values[i]; }
};
struct CodedValues {
    const std::uint16_t* codes;
    const double* table;
    double operator[](std::size_t i) const noexcept { return table[codes[i]]; }
};

// Every document's weight in one array: doubles, or 2-byte codes into a table extended by one
// more code, `table_size`, for the weight of unlisted documents.
struct WholeWeights {
    const double* values = nullptr;
    const std::uint16_t* codes = nullptr;
    const double* table = nullptr;
    std::size_t table_size = 0;
    double fill = 0.0;

    bool empty() const noexcept { return values == nullptr && codes == nullptr; }
    double at(std::size_t d) const noexcept {
        if (values != nullptr) return values[d];
        const std::uint16_t code = codes[d];
        return code < table_size ? table[code] : fill;
    }
    // out[c] = (the weight of code c) * idf for every code: a code's product, looked up.
    void scale_codes(double idf, double* out) const noexcept {
        for (std::size_t c = 0; c < table_size; ++c) out[c] = table[c] * idf;
        out[table_size] = fill * idf;
    }
};

// A whole coded column's weights to within step / 2 (and rounding): a byte a document, its
// level, standing for level × step, step = the largest weight / 255. Read a few documents at a
// time without a lookup, for a first approximate pass over every document.
struct LeveledWeights {
    const std::uint8_t* levels = nullptr;
    double step = 0.0;
    WholeWeights whole;  // the column's, whether leveled or not

    bool empty() const noexcept { return levels == nullptr; }
};

// The level of a weight >= 0 (0 for anything else): the nearest multiple of step, at most 255.
inline std::uint8_t quantized_level(double weight, double step) noexcept {
    if (!(weight > 0.0) || !(step > 0.0)) return 0;
    // floor(x + 0.5) rather than nearbyint: the half-step bound must not depend on the rounding mode.
    const double level = std::floor(weight / step + 0.5);
    return level >= 255.0 ? std::uint8_t{255} : static_cast<std::uint8_t>(level);
}

// The listed weights of a column, where they already are (a mapped file): doubles, or codes
// into its family's table.
struct ListedWeights {
    std::span<const double> values;
    std::span<const std::uint16_t> codes;
};

// Room for a column's lists inside a block that its family's keeper holds and its layout
// describes (ListArena): `capacity` slots, the first `filled` of them already holding postings.
struct ListRoom {
    std::uint32_t* docs = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t filled = 0;
};

// Bounds a column notes of its listed values, in 4 bytes each: the high half of a double's bits,
// read back with the low half all ones or all zeros, whichever lies outwards. The range of
// doubles stays (a finite bound stays finite); the bound is within a part in 2^20 of the value.
// An upper bound of a value >= 0 (no NaN).
inline std::uint32_t upper_bound_bits(double value) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    if (!(value > 0.0)) return 0;
    const auto high = static_cast<std::uint32_t>(bits >> 32);
    return high == 0 ? 1 : high;  // a subnormal below 2^-1042 still reads back as >= itself
}
inline double from_upper_bound_bits(std::uint32_t high) noexcept {
    if (high == 0) return 0.0;
    const std::uint64_t bits = std::uint64_t{high} << 32;
    if ((high & 0x7FF00000u) == 0x7FF00000u) return std::bit_cast<double>(bits);  // infinity
    return std::bit_cast<double>(bits | 0xFFFFFFFFu);
}
// A lower bound of any value (NaN stays NaN).
inline std::uint32_t lower_bound_bits(double value) noexcept {
    if (std::isnan(value)) return 0x7FF80000u;
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(value) >> 32);
}
inline double from_lower_bound_bits(std::uint32_t high) noexcept {
    const std::uint64_t bits = std::uint64_t{high} << 32;
    // Negative numbers (but -infinity) read back larger in magnitude, others truncated.
    if ((high & 0x80000000u) != 0 && (high & 0x7FF00000u) != 0x7FF00000u) return std::bit_cast<double>(bits | 0xFFFFFFFFu);
    return std::bit_cast<double>(bits);
}

struct ColumnExtras;

// One term's weight vector: a profile shared by many terms (typically the weight of a document
// that lacks the term) overridden at the documents listed here, ascending.
//
// A model holds one of these for every term, so the record keeps only what each column alone
// needs (48 bytes): what its family shares (profile, code table, the block or file its lists lie
// in and where their weights are) is one pointer, the arrays derived on first use live apart and
// only for the columns that make them, and a mapped column's checksum takes the place of the
// values it notes once checked.
class WeightColumn {
public:
    WeightColumn() = default;
    explicit WeightColumn(FamilyRef family) noexcept : family_(std::move(family)) {}
    // Its lists filling room made for them in a block its family keeps (ListArena).
    WeightColumn(FamilyRef family, ListRoom room) noexcept
        : family_(std::move(family)),
          docs_(room.docs),
          size_(room.filled),
          room_(room.capacity) {}
    WeightColumn(const WeightColumn& other) noexcept;
    WeightColumn(WeightColumn&& other) noexcept;
    WeightColumn& operator=(const WeightColumn& other) noexcept {
        WeightColumn(other).swap(*this);
        return *this;
    }
    WeightColumn& operator=(WeightColumn&& other) noexcept {
        WeightColumn(std::move(other)).swap(*this);
        return *this;
    }
    ~WeightColumn();
    void swap(WeightColumn& other) noexcept;

    std::size_t size() const noexcept { return profile() != nullptr ? profile()->size : 0; }
    // The weights of the documents not listed (null for an empty column).
    const SparseVector* profile() const noexcept { return family_ ? family_->base.get() : nullptr; }
    // The same as a shared pointer, copied: for building, not for the paths that run per query.
    Profile base() const noexcept { return family_ ? family_->base : Profile(); }
    const FamilyRef& family() const noexcept { return family_; }
    std::span<const std::uint32_t> docs() const noexcept { return {docs_, size_}; }
    // Models whose weight depends only on a document's count and length keep codes into one table
    // of their distinct weights (2 bytes a posting instead of 8); the others keep doubles.
    bool coded() const noexcept { return table() != nullptr; }
    const std::vector<double>* table() const noexcept { return family_ ? family_->table.get() : nullptr; }
    std::span<const double> plain_values() const noexcept {
        return coded() ? std::span<const double>() : weights<double>();
    }
    std::span<const std::uint16_t> codes() const noexcept {
        return coded() ? weights<std::uint16_t>() : std::span<const std::uint16_t>();
    }
    double value(std::size_t i) const noexcept {
        const std::vector<double>* codes_of = table();
        return codes_of != nullptr ? (*codes_of)[weights<std::uint16_t>()[i]] : weights<double>()[i];
    }
    // Calls visit(values) with PlainValues or CodedValues, for loops over the listed weights.
    template <class Visit>
    decltype(auto) with_values(Visit&& visit) const {
        if (const std::vector<double>* codes_of = table())
            return visit(CodedValues{weights<std::uint16_t>().data(), codes_of->data()});
        return visit(PlainValues{weights<double>().data()});
    }
    bool is_view() const noexcept { return room_ == kView; }
    // How many listed documents come before `limit` (columns may run past the document count
    // after doc_n was lowered).
    std::size_t listed_before(std::uint32_t limit) const noexcept {
        const auto listed = docs();
        if (listed.empty() || listed.back() < limit) return listed.size();
        return static_cast<std::size_t>(std::lower_bound(listed.begin(), listed.end(), limit) - listed.begin());
    }

    double at(std::size_t d) const noexcept;
    void write_dense(double* out) const;

    // Every document's weight in one array when the column lists at least half of them (empty
    // otherwise): made on first use and kept, so that a common term is added into a full array
    // of scores by a plain loop instead of a scatter. Codes (2 bytes a document, a quarter of the
    // memory traffic of doubles) where the column is coded over a uniform profile and its table
    // is small next to the documents (a query scales it by idf once); doubles otherwise.
    WholeWeights whole_if_common() const;
    // Levels of the whole weights, where whole_if_common has codes and every weight is a finite
    // number >= 0 (empty otherwise): made on first use and kept, a byte a document.
    LeveledWeights levels_if_coded() const;

    // The listed postings in blocks of kBoundBlock, each with its last document and its largest
    // value (0 where every value is below it, NaN ignored): a bound of the weight at any document
    // up to the block's last that the block's predecessor does not reach. Made on first use and
    // kept (16 bytes a block).
    static constexpr std::size_t kBoundBlock = 64;
    struct BlockBound {
        std::uint32_t last_doc;
        double largest;
    };
    std::span<const BlockBound> block_bounds() const;

    // Appends an override; documents must come in ascending order. Values equal to the profile
    // are dropped so that columns stay as small as the data allows. A build by push ends with
    // finish(), which notes what the values bound.
    void push(std::uint32_t doc, double value, double profile_value) {
        if (!same_bits(value, profile_value)) append(doc, value);
    }
    // The same for a coded column: `value` is the table's value of `code`. `keep_all`: list the
    // document even where the value equals the profile's (the column then lists every posting).
    void push_code(std::uint32_t doc, std::uint16_t code, double value, double profile_value, bool keep_all) {
        if (keep_all || !same_bits(value, profile_value)) append(doc, code);
    }

    // Over the documents listed here: whether every value is >= 0 (no NaN), and a bound of the
    // largest value, never below it and within a part in 2^20 of it (0 when none is above 0).
    bool listed_nonnegative() const noexcept { return (flags_ & kNonnegative) != 0; }
    double listed_max() const noexcept { return from_upper_bound_bits(static_cast<std::uint32_t>(noted_)); }

    // A lower bound of the kChampions-th largest listed value, once finish() has seen that many
    // (else 0), provided the documents holding the largest ones all come before `limit`: it
    // then bounds the n-th best score of a query from below, for n up to kChampions.
    static constexpr std::size_t kChampions = 10;
    double champion_floor(std::uint32_t limit) const noexcept {
        return (flags_ & kHasChampions) != 0 && champion_last_doc_ < limit
                   ? from_lower_bound_bits(static_cast<std::uint32_t>(noted_ >> 32))
                   : 0.0;
    }

    void reserve(std::size_t n) {
        with_weight_type([&](auto weight) {
            if (n > room()) move_to<decltype(weight)>(n);
        });
    }
    // Ends a build by push: drops unused room and notes the champions.
    void finish() {
        with_weight_type([&](auto weight) {
            if (room() > size_) move_to<decltype(weight)>(size_);
        });
        note_listed_values();
    }

    // A column of a profile of its own, from every document's weight. `families`, where given,
    // shares the profile and family of columns with the same fill.
    static WeightColumn from_dense(std::span<const double> dense, ColumnFamilies* families = nullptr);
    // A column over listed documents and values in memory that the family's keeper owns and
    // nothing writes. The caller has checked that the documents ascend below the profile's size.
    static WeightColumn sharing(FamilyRef family, std::span<const std::uint32_t> docs, const ListedWeights& weights);
    // A column over lists that stay where they are, in read-only memory that the family's keeper
    // holds alive (a mapped file), with the checks put off until first use (opening costs nothing
    // per posting): check() must succeed before anything else reads the lists.
    static WeightColumn viewing_unchecked(FamilyRef family, std::span<const std::uint32_t> docs,
                                          const ListedWeights& weights, std::uint64_t checksum);
    bool unchecked() const noexcept { return unchecked_.get(); }
    // Checks lists whose checks were put off: documents strictly ascending below the size, and
    // the checksum of the documents' bytes followed by the weights' (values' or codes') bytes, and
    // codes inside their table. Raises
    // std::invalid_argument saying what is wrong. `lock` serialises first uses from many threads.
    void check(std::mutex& lock) const;

    // Copies viewed lists into memory of the column's own.
    void own() {
        with_weight_type([&](auto weight) {
            if (is_view()) move_to<decltype(weight)>(size_);
        });
    }

private:
    static constexpr std::uint8_t kNonnegative = 1;
    static constexpr std::uint8_t kHasChampions = 2;
    static constexpr std::uint8_t kOwned = 4;  // the lists lie in a block of the column's own
    // The room of views (which have none).
    static constexpr std::uint32_t kView = std::numeric_limits<std::uint32_t>::max();
    // A block of the column's own starts with the count of the columns sharing it (copies do)
    // and its capacity; the documents follow, then the weights at their alignment.
    static constexpr std::size_t kOwnedHeader = 8;
    static constexpr std::size_t weights_offset(std::size_t capacity, std::size_t weight_align) noexcept {
        return (capacity * sizeof(std::uint32_t) + weight_align - 1) / weight_align * weight_align;
    }

    // Where the weights are: after the documents in a block of the column's own, else where the
    // family's layout puts them. Inline: loops over a column's lists ask for it.
    const void* weights_at(std::size_t weight_size, std::size_t weight_align) const noexcept {
        if (docs_ == nullptr) return nullptr;
        if ((flags_ & kOwned) != 0) return reinterpret_cast<const std::byte*>(docs_) + weights_offset(owned_capacity(), weight_align);
        const ListLayout& layout = family_->layout;
        return static_cast<const std::byte*>(layout.weights) +
               static_cast<std::ptrdiff_t>(weight_size) * ((docs_ - layout.docs) + layout.shift);
    }
    std::uint32_t owned_capacity() const noexcept;
    template <class W>
    std::span<const W> weights() const noexcept {
        return {static_cast<const W*>(weights_at(sizeof(W), alignof(W))), size_};
    }
    // Calls each(W{}) with the type of the listed weights.
    template <class Each>
    void with_weight_type(Each&& each) {
        if (coded()) each(std::uint16_t{});
        else each(double{});
    }
    std::uint32_t room() const noexcept { return room_ == kView ? 0 : room_; }
    static std::uint32_t checked_length(std::size_t n);
    template <class W>
    void append(std::uint32_t doc, W weight) {
        if (extras_.load(std::memory_order_relaxed) != nullptr) forget_derived();
        if (size_ >= room()) move_to<W>(std::max<std::size_t>({std::size_t{size_} + 1, std::size_t{room()} * 2, 4}));
        // Inside its room the memory is this column's own (a block it made, or room a ListArena
        // gave it): casting the const away is sound.
        const_cast<std::uint32_t*>(docs_)[size_] = doc;
        static_cast<W*>(const_cast<void*>(weights_at(sizeof(W), alignof(W))))[size_] = weight;
        ++size_;
    }
    // Moves the lists into a block of the column's own with room for `capacity` (>= size).
    template <class W>
    void move_to(std::size_t capacity) {
        move_lists(capacity, sizeof(W), alignof(W));
    }
    void move_lists(std::size_t capacity, std::size_t weight_size, std::size_t weight_align);
    void release_lists() noexcept;
    void forget_derived() noexcept;
    ColumnExtras& extras() const;
    // Notes what the listed values bound (sign, largest, champions), in one pass.
    void note_listed_values();
    void set_noted(double largest, double floor) noexcept {
        noted_ = std::uint64_t{upper_bound_bits(largest)} | std::uint64_t{lower_bound_bits(floor)} << 32;
    }
    // A column over its lists as they are, nothing noted: a view of a mapping, or shared.
    static WeightColumn viewed(FamilyRef family, std::span<const std::uint32_t> docs, const ListedWeights& weights,
                               bool mapped);

    FamilyRef family_;
    const std::uint32_t* docs_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t room_ = 0;  // slots this column alone may fill (0 for copies), or kView
    // The bound of the largest listed value (low half) and the champions' floor (high half), see
    // upper_bound_bits; a put-off column's checksum until it is checked.
    std::uint64_t noted_ = 0;
    std::uint32_t champion_last_doc_ = 0;  // the last document holding a champion value
    // Champions are noted by finish() or a first check, before the column is shared.
    std::uint8_t flags_ = kNonnegative;
    mutable CopiedFlag unchecked_;
    mutable std::atomic<ColumnExtras*> extras_{nullptr};
};

// Walks a profile's overrides alongside ascending document ids.
class ProfileCursor {
public:
    explicit ProfileCursor(const SparseVector& profile) : profile_(profile) {}
    double at(std::uint32_t doc) noexcept {
        while (next_ < profile_.docs.size() && profile_.docs[next_] < doc) ++next_;
        if (next_ < profile_.docs.size() && profile_.docs[next_] == doc) return profile_.values[next_];
        return profile_.fill;
    }

private:
    const SparseVector& profile_;
    std::size_t next_ = 0;
};

}  // namespace lexoran::core
