#pragma once
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/storage/ColumnLists.hpp"
#include "core/util/CopiedFlag.hpp"

namespace lexoran::core {

inline bool same_bits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A dense vector of `size` doubles held as a fill value plus the (document, value) pairs whose
// bits differ from it, ascending by document.
struct SparseVector {
    std::size_t size = 0;
    double fill = 0.0;
    std::vector<std::uint32_t> docs;
    std::vector<double> values;

    double at(std::size_t d) const noexcept;
};

using Profile = std::shared_ptr<const SparseVector>;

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

Profile uniform_profile(std::size_t size, double fill);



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
using CodeTable = std::shared_ptr<const std::vector<double>>;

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
// into `table`.
struct ListedWeights {
    std::span<const double> values;
    std::span<const std::uint16_t> codes;
    CodeTable table;
};

// One term's weight vector: a profile shared by many terms (typically the weight of a document
// that lacks the term) overridden at the documents listed here, ascending.
class WeightColumn {
public:
    WeightColumn() = default;
    explicit WeightColumn(Profile base) : base_(std::move(base)) {}
    // A column whose listed weights are codes into `table` (push_code).
    WeightColumn(Profile base, CodeTable table) : base_(std::move(base)), table_(std::move(table)) {}
    // The same, its lists filling room made for them (ListArena).
    WeightColumn(Profile base, CodeTable table, ColumnLists room)
        : base_(std::move(base)), table_(std::move(table)), lists_(std::move(room)) {}

    std::size_t size() const noexcept { return base_ ? base_->size : 0; }
    const Profile& base() const noexcept { return base_; }
    std::span<const std::uint32_t> docs() const noexcept { return lists_.docs(); }
    // Models whose weight depends only on a document's count and length keep codes into one table
    // of their distinct weights (2 bytes a posting instead of 8); the others keep doubles.
    bool coded() const noexcept { return table_ != nullptr; }
    std::span<const double> plain_values() const noexcept {
        return table_ ? std::span<const double>() : lists_.weights<double>();
    }
    std::span<const std::uint16_t> codes() const noexcept {
        return table_ ? lists_.weights<std::uint16_t>() : std::span<const std::uint16_t>();
    }
    const CodeTable& code_table() const noexcept { return table_; }
    double value(std::size_t i) const noexcept {
        return table_ ? (*table_)[lists_.weights<std::uint16_t>()[i]] : lists_.weights<double>()[i];
    }
    // Calls visit(values) with PlainValues or CodedValues, for loops over the listed weights.
    template <class Visit>
    decltype(auto) with_values(Visit&& visit) const {
        if (table_) return visit(CodedValues{lists_.weights<std::uint16_t>().data(), table_->data()});
        return visit(PlainValues{lists_.weights<double>().data()});
    }
    bool is_view() const noexcept { return lists_.is_view(); }
    // How many listed documents come before `limit` (columns may run past the document count
    // after doc_n was lowered).
    std::size_t listed_before(std::uint32_t limit) const noexcept {
        const auto docs = lists_.docs();
        if (docs.empty() || docs.back() < limit) return docs.size();
        return static_cast<std::size_t>(std::lower_bound(docs.begin(), docs.end(), limit) - docs.begin());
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
        if (!same_bits(value, profile_value)) {
            forget_derived();
            lists_.push(doc, value);
        }
    }
    // The same for a coded column: `value` is the table's value of `code`. `keep_all`: list the
    // document even where the value equals the profile's (the column then lists every posting).
    void push_code(std::uint32_t doc, std::uint16_t code, double value, double profile_value, bool keep_all) {
        if (keep_all || !same_bits(value, profile_value)) {
            forget_derived();
            lists_.push(doc, code);
        }
    }

    // Over the documents listed here: whether every value is >= 0 (no NaN), and the largest.
    bool listed_nonnegative() const noexcept { return nonnegative_; }
    double listed_max() const noexcept { return max_value_; }

    // A lower bound of the kChampions-th largest listed value, once finish() has seen that many
    // (else 0), provided the documents holding the largest ones all come before `limit`: it
    // then bounds the n-th best score of a query from below, for n up to kChampions.
    static constexpr std::size_t kChampions = 10;
    double champion_floor(std::uint32_t limit) const noexcept {
        return champions_ && champion_last_doc_ < limit ? champion_floor_ : 0.0;
    }

    void reserve(std::size_t n) {
        with_weight_type([&](auto weight) { lists_.reserve<decltype(weight)>(n); });
    }
    // Ends a build by push: drops unused room and notes the champions.
    void finish() {
        with_weight_type([&](auto weight) { lists_.shrink<decltype(weight)>(); });
        note_listed_values();
    }

    static WeightColumn from_dense(std::span<const double> dense);
    // A column over listed documents and values in memory that `keeper` owns and nothing writes.
    // The caller has checked that the documents ascend below the profile's size.
    static WeightColumn sharing(Profile base, std::span<const std::uint32_t> docs, const ListedWeights& weights,
                                const std::shared_ptr<const void>& keeper);
    // A column over lists that stay where they are, in read-only memory that `keeper` holds alive
    // (a mapped file), with the checks put off until first use (opening costs nothing per
    // posting): check() must succeed before anything else reads the lists.
    static WeightColumn viewing_unchecked(Profile base, std::span<const std::uint32_t> docs,
                                          const ListedWeights& weights, const std::shared_ptr<const void>& keeper,
                                          std::uint64_t checksum);
    bool unchecked() const noexcept { return unchecked_.get(); }
    // Checks lists whose checks were put off: documents strictly ascending below the size, and
    // the checksum of the documents' bytes followed by the weights' (values' or codes') bytes, and
    // codes inside their table. Raises
    // std::invalid_argument saying what is wrong. `lock` serialises first uses from many threads.
    void check(std::mutex& lock) const;

    // Copies viewed lists into memory of the column's own.
    void own() {
        with_weight_type([&](auto weight) { lists_.own<decltype(weight)>(); });
    }

private:
    // Calls each(W{}) with the type of the listed weights.
    template <class Each>
    void with_weight_type(Each&& each) {
        if (table_) each(std::uint16_t{});
        else each(double{});
    }
    void forget_derived() noexcept {
        dense_.reset();
        dense_codes_.reset();
        levels_.reset();
        bounds_.reset();
    }
    // Notes what the listed values bound (sign, largest, champions), in one pass.
    void note_listed_values();
    // A column over its lists as they are, nothing noted: a view of a mapping, or shared.
    static WeightColumn viewed(Profile base, std::span<const std::uint32_t> docs, const ListedWeights& weights,
                               const std::shared_ptr<const void>& keeper, bool mapped);

    Profile base_;
    CodeTable table_;  // set where the listed weights are codes into it
    ColumnLists lists_;
    LazyArray<double> dense_;               // see whole_if_common
    LazyArray<std::uint16_t> dense_codes_;  // see whole_if_common
    LazyArray<std::uint8_t> levels_;        // see levels_if_coded
    LazyArray<BlockBound> bounds_;  // see block_bounds
    double max_value_ = 0.0;
    double champion_floor_ = 0.0;
    std::uint64_t checksum_ = 0;  // of the put-off lists
    std::uint32_t champion_last_doc_ = 0;  // the last document holding a champion value
    bool nonnegative_ = true;
    // Champions are noted by finish() or a first check, before the column is shared.
    bool champions_ = false;
    mutable CopiedFlag unchecked_;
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
