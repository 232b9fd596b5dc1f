#pragma once
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace lexoran::core {

// An array that either owns its elements or views read-only memory held alive by `keeper` (a
// memory-mapped file, or a block of a model's lists). Views are never written through: the first
// change copies them into owned memory.
template <class T>
class Stored {
public:
    Stored() = default;
    Stored(std::vector<T> owned) : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}
    static Stored view(std::span<const T> elements, std::shared_ptr<const void> keeper) {
        Stored stored;
        stored.data_ = elements.data();
        stored.size_ = elements.size();
        stored.keeper_ = std::move(keeper);
        return stored;
    }

    Stored(const Stored& other) : owned_(other.owned_), keeper_(other.keeper_) { point_at(other); }
    Stored(Stored&& other) noexcept : owned_(std::move(other.owned_)), keeper_(std::move(other.keeper_)) {
        point_at(other);
        other.reset_pointers();
    }
    Stored& operator=(const Stored& other) {
        if (this != &other) *this = Stored(other);
        return *this;
    }
    Stored& operator=(Stored&& other) noexcept {
        if (this != &other) {
            owned_ = std::move(other.owned_);
            keeper_ = std::move(other.keeper_);
            point_at(other);
            other.reset_pointers();
        }
        return *this;
    }

    bool is_view() const noexcept { return keeper_ != nullptr; }
    std::span<const T> span() const noexcept { return {data_, size_}; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    const T& back() const noexcept { return data_[size_ - 1]; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }

    // The elements as an owned vector, copied out of a view first. Pointers from span() are
    // invalidated by any change made through it; call sync() after such changes.
    std::vector<T>& own() {
        if (keeper_) {
            owned_.assign(data_, data_ + size_);
            keeper_.reset();
        }
        return owned_;
    }
    void sync() noexcept {
        data_ = owned_.data();
        size_ = owned_.size();
    }

    void push_back(const T& value) {
        own().push_back(value);
        sync();
    }
    void reserve(std::size_t n) {
        own().reserve(n);
        sync();
    }
    void shrink_to_fit() {
        if (keeper_) return;
        owned_.shrink_to_fit();
        sync();
    }
    void clear() noexcept {
        owned_.clear();
        keeper_.reset();
        sync();
    }

private:
    void point_at(const Stored& other) noexcept {
        if (keeper_) {
            data_ = other.data_;
            size_ = other.size_;
        } else {
            sync();
        }
    }
    void reset_pointers() noexcept {
        owned_.clear();
        keeper_.reset();
        sync();
    }

    std::vector<T> owned_;
    const T* data_ = nullptr;
    std::size_t size_ = 0;
    std::shared_ptr<const void> keeper_;
};

}  // namespace lexoran::core
