#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "core/CopiedFlag.hpp"
#include "core/Stored.hpp"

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

// A dense copy of a column, made on first use. Many threads may ask for it at once (queries share
// an object): the first copy published wins and the others are dropped. Copies of the owner start
// without one.
class LazyDense {
public:
    LazyDense() = default;
    LazyDense(const LazyDense&) noexcept {}
    LazyDense& operator=(const LazyDense&) noexcept {
        reset();
        return *this;
    }
    LazyDense(LazyDense&& other) noexcept : data_(other.data_.exchange(nullptr)) {}
    LazyDense& operator=(LazyDense&& other) noexcept {
        if (this != &other) delete[] data_.exchange(other.data_.exchange(nullptr));
        return *this;
    }
    ~LazyDense() { delete[] data_.load(); }

    // Not while another thread may read it.
    void reset() noexcept { delete[] data_.exchange(nullptr); }

    template <class Fill>
    const double* get(std::size_t size, Fill&& fill) const {
        double* data = data_.load(std::memory_order_acquire);
        if (data != nullptr) return data;
        std::unique_ptr<double[]> made(new double[size]);
        fill(made.get());
        double* expected = nullptr;
        if (data_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return made.release();
        return expected;
    }

private:
    mutable std::atomic<double*> data_{nullptr};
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
    WeightColumn(Profile base, CodeTable table) : base_(std::move(base)), table_(std::move(table)) {
        if (table_) weights_.emplace<Stored<std::uint16_t>>();
    }

    std::size_t size() const noexcept { return base_ ? base_->size : 0; }
    const Profile& base() const noexcept { return base_; }
    std::span<const std::uint32_t> docs() const noexcept { return docs_.span(); }
    // Models whose weight depends only on a document's count and length keep codes into one table
    // of their distinct weights (2 bytes a posting instead of 8); the others keep doubles.
    bool coded() const noexcept { return table_ != nullptr; }
    std::span<const double> plain_values() const noexcept {
        const auto* values = std::get_if<Stored<double>>(&weights_);
        return values ? values->span() : std::span<const double>();
    }
    std::span<const std::uint16_t> codes() const noexcept {
        const auto* codes = std::get_if<Stored<std::uint16_t>>(&weights_);
        return codes ? codes->span() : std::span<const std::uint16_t>();
    }
    const CodeTable& code_table() const noexcept { return table_; }
    double value(std::size_t i) const noexcept { return table_ ? (*table_)[codes_()[i]] : values_()[i]; }
    // Calls visit(values) with PlainValues or CodedValues, for loops over the listed weights.
    template <class Visit>
    decltype(auto) with_values(Visit&& visit) const {
        if (table_) return visit(CodedValues{codes_().data(), table_->data()});
        return visit(PlainValues{values_().data()});
    }
    bool is_view() const noexcept {
        return docs_.is_view() || std::visit([](const auto& weights) { return weights.is_view(); }, weights_);
    }
    // How many listed documents come before `limit` (columns may run past the document count
    // after doc_n was lowered).
    std::size_t listed_before(std::uint32_t limit) const noexcept {
        if (docs_.empty() || docs_.back() < limit) return docs_.size();
        return static_cast<std::size_t>(std::lower_bound(docs_.begin(), docs_.end(), limit) - docs_.begin());
    }

    double at(std::size_t d) const noexcept;
    void write_dense(double* out) const;

    // Every document's weight in one array when the column lists at least half of them (empty
    // otherwise): made on first use and kept, so that a common term is added into a full array
    // of scores by a plain vectorisable loop instead of a scatter. Costs at most a third more
    // than the lists themselves.
    std::span<const double> dense_if_common() const;

    // Appends an override; documents must come in ascending order. Values equal to the profile
    // are dropped so that columns stay as small as the data allows.
    void push(std::uint32_t doc, double value, double profile_value) {
        if (!same_bits(value, profile_value)) {
            dense_.reset();
            docs_.push_back(doc);
            values_().push_back(value);
            note_listed(value, docs_.size() - 1);
        }
    }
    // The same for a coded column: `value` is the table's value of `code`. `keep_all`: list the
    // document even where the value equals the profile's (the column then lists every posting).
    void push_code(std::uint32_t doc, std::uint16_t code, double value, double profile_value, bool keep_all) {
        if (keep_all || !same_bits(value, profile_value)) {
            dense_.reset();
            docs_.push_back(doc);
            codes_().push_back(code);
            note_listed(value, docs_.size() - 1);
        }
    }

    // Over the documents listed here: whether every value is >= 0 (no NaN), and the largest.
    bool listed_nonnegative() const noexcept { return nonnegative_; }
    double listed_max() const noexcept { return max_value_; }

    // Positions of the largest listed values (a few, in no particular order); the smallest of
    // them bounds the n-th best score of a query from below, for n up to kChampions.
    static constexpr std::size_t kChampions = 10;

    std::span<const std::uint32_t> champions() const noexcept {
        if (!champions_) return {};
        return {champions_->positions.data(), kChampions};
    }
    // The smallest champion value once there are kChampions of them (kChampions listed values
    // are at least this large), else 0.
    double champion_floor() const noexcept { return champions_ ? value(champions_->positions[champions_->weakest]) : 0.0; }
    void reserve(std::size_t n) {
        docs_.reserve(n);
        std::visit([n](auto& weights) { weights.reserve(n); }, weights_);
    }
    void shrink() {
        docs_.shrink_to_fit();
        std::visit([](auto& weights) { weights.shrink_to_fit(); }, weights_);
    }

    static WeightColumn from_dense(std::span<const double> dense);
    // A column over listed documents and values that stay where they are (read-only memory that
    // `keeper` holds alive). The caller has checked that the documents ascend below the profile's
    // size.
    static WeightColumn viewing(Profile base, std::span<const std::uint32_t> docs, const ListedWeights& weights,
                                const std::shared_ptr<const void>& keeper);
    // The same, with the checks put off until first use (opening a mapped file costs nothing per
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
        docs_.own();
        docs_.sync();
        std::visit(
            [](auto& weights) {
                weights.own();
                weights.sync();
            },
            weights_);
    }

private:
    void note_listed_values();
    // A column over its lists as they are, nothing noted.
    static WeightColumn viewed(Profile base, std::span<const std::uint32_t> docs, const ListedWeights& weights,
                               const std::shared_ptr<const void>& keeper);
    void note_listed(double value, std::size_t position) {
        if (!(value >= 0.0)) nonnegative_ = false;  // NaN included
        if (value > max_value_) max_value_ = value;
        note_champion(value, position);
    }
    // Champions exist only from the kChampions-th listed value on (most columns list fewer, and
    // the floor needs that many): then the first ones are read back.
    void note_champion(double value, std::size_t position) {
        if (position + 1 < kChampions) return;
        if (!champions_) {
            champions_ = std::make_shared<Champions>();
            for (std::size_t i = 0; i < kChampions; ++i)
                champions_->positions[i] = static_cast<std::uint32_t>(position + 1 - kChampions + i);
            find_weakest_champion();
            return;
        }
        Champions& held = *champions_;
        if (!(value > this->value(held.positions[held.weakest]))) return;
        held.positions[held.weakest] = static_cast<std::uint32_t>(position);
        find_weakest_champion();
    }
    void find_weakest_champion() noexcept {
        Champions& held = *champions_;
        held.weakest = 0;
        double weakest = value(held.positions[0]);
        for (std::uint32_t i = 1; i < kChampions; ++i) {
            const double candidate = value(held.positions[i]);
            if (candidate < weakest) {
                held.weakest = i;
                weakest = candidate;
            }
        }
    }

    Profile base_;
    Stored<std::uint32_t> docs_;
    // Plain doubles, or codes into table_ where there is one.
    std::variant<Stored<double>, Stored<std::uint16_t>> weights_;
    Stored<double>& values_() noexcept { return *std::get_if<Stored<double>>(&weights_); }
    const Stored<double>& values_() const noexcept { return *std::get_if<Stored<double>>(&weights_); }
    Stored<std::uint16_t>& codes_() noexcept { return *std::get_if<Stored<std::uint16_t>>(&weights_); }
    const Stored<std::uint16_t>& codes_() const noexcept { return *std::get_if<Stored<std::uint16_t>>(&weights_); }
    CodeTable table_;
    LazyDense dense_;  // see dense_if_common
    bool nonnegative_ = true;
    double max_value_ = 0.0;
    struct Champions {
        std::array<std::uint32_t, kChampions> positions{};  // in docs_; their values are read back
        std::uint32_t weakest = 0;
    };
    // Written only while the column is built (push) or first checked, before it is shared.
    std::shared_ptr<Champions> champions_;
    mutable CopiedFlag unchecked_;
    std::uint64_t checksum_ = 0;  // of the put-off lists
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
