#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// One term's weight vector: a profile shared by many terms (typically the weight of a document
// that lacks the term) overridden at the documents listed here, ascending.
class WeightColumn {
public:
    WeightColumn() = default;
    explicit WeightColumn(Profile base) : base_(std::move(base)) {}

    std::size_t size() const noexcept { return base_ ? base_->size : 0; }
    const Profile& base() const noexcept { return base_; }
    std::span<const std::uint32_t> docs() const noexcept { return docs_; }
    std::span<const double> values() const noexcept { return values_; }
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
            values_.push_back(value);
            if (!(value >= 0.0)) nonnegative_ = false;  // NaN included
            if (value > max_value_) max_value_ = value;
            note_champion(values_.size() - 1);
        }
    }

    // Over the documents listed here: whether every value is >= 0 (no NaN), and the largest.
    bool listed_nonnegative() const noexcept { return nonnegative_; }
    double listed_max() const noexcept { return max_value_; }

    // Positions of the largest listed values (a few, in no particular order); the smallest of
    // them bounds the n-th best score of a query from below, for n up to kChampions.
    static constexpr std::size_t kChampions = 10;

    std::span<const std::uint32_t> champions() const noexcept { return {champions_.data(), champion_count_}; }
    // The smallest champion value once there are kChampions of them (kChampions listed values
    // are at least this large), else 0.
    double champion_floor() const noexcept {
        return champion_count_ == kChampions ? champion_values_[weakest_champion_] : 0.0;
    }
    void reserve(std::size_t n) {
        docs_.reserve(n);
        values_.reserve(n);
    }
    void shrink() {
        docs_.shrink_to_fit();
        values_.shrink_to_fit();
    }

    static WeightColumn from_dense(std::span<const double> dense);

private:
    void note_champion(std::size_t position) noexcept {
        const double value = values_[position];
        if (champion_count_ < kChampions) {
            champions_[champion_count_] = static_cast<std::uint32_t>(position);
            champion_values_[champion_count_++] = value;
            if (champion_count_ == kChampions) find_weakest_champion();
            return;
        }
        if (!(value > champion_values_[weakest_champion_])) return;
        champions_[weakest_champion_] = static_cast<std::uint32_t>(position);
        champion_values_[weakest_champion_] = value;
        find_weakest_champion();
    }
    void find_weakest_champion() noexcept {
        weakest_champion_ = 0;
        for (std::size_t i = 1; i < kChampions; ++i)
            if (champion_values_[i] < champion_values_[weakest_champion_]) weakest_champion_ = i;
    }

    Profile base_;
    std::vector<std::uint32_t> docs_;
    std::vector<double> values_;
    LazyDense dense_;  // see dense_if_common
    bool nonnegative_ = true;
    double max_value_ = 0.0;
    std::array<std::uint32_t, kChampions> champions_{};  // positions in docs_ / values_
    std::array<double, kChampions> champion_values_{};
    std::size_t champion_count_ = 0;
    std::size_t weakest_champion_ = 0;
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
