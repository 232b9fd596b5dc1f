#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

namespace lexoran::core {

class ListArena;

// A column's listed documents and their weights (doubles, or 2-byte codes), side by side in one
// block: the column's own, a share of a block made for many columns at once (ListArena), or
// read-only memory that the keeper holds alive (a mapped file). Copies share the block and read
// only what was listed when they were made; only the original appends, inside its capacity,
// which nothing else reads. One block and one keeper a column keep the per-term cost small.
class ColumnLists {
public:
    ColumnLists() = default;
    ColumnLists(const ColumnLists& other) noexcept
        : keeper_(other.keeper_),
          docs_(other.docs_),
          weights_(other.weights_),
          size_(other.size_),
          capacity_(other.is_view() ? kView : 0) {}
    ColumnLists& operator=(const ColumnLists& other) noexcept {
        if (this != &other) *this = ColumnLists(other);
        return *this;
    }
    ColumnLists(ColumnLists&& other) noexcept { take_from(other); }
    ColumnLists& operator=(ColumnLists&& other) noexcept {
        if (this != &other) take_from(other);
        return *this;
    }

    // Lists that stay where they are, read-only.
    template <class W>
    static ColumnLists view(std::span<const std::uint32_t> docs, std::span<const W> weights,
                            std::shared_ptr<const void> keeper) {
        ColumnLists lists;
        lists.keeper_ = std::move(keeper);
        lists.docs_ = docs.data();
        lists.weights_ = weights.data();
        lists.size_ = checked_length(docs.size());
        lists.capacity_ = kView;
        return lists;
    }

    // Lists in memory that `keeper` owns and nothing writes (a file's lists read whole, for many
    // columns): not a view, so never copied before a change.
    template <class W>
    static ColumnLists shared(std::span<const std::uint32_t> docs, std::span<const W> weights,
                              std::shared_ptr<const void> keeper) {
        ColumnLists lists = view(docs, weights, std::move(keeper));
        lists.capacity_ = 0;
        return lists;
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool is_view() const noexcept { return capacity_ == kView; }
    std::span<const std::uint32_t> docs() const noexcept { return {docs_, size_}; }
    template <class W>
    std::span<const W> weights() const noexcept {
        return {static_cast<const W*>(weights_), size_};
    }

    template <class W>
    void push(std::uint32_t doc, W weight) {
        if (size_ >= room()) move_to<W>(std::max<std::size_t>({std::size_t{size_} + 1, std::size_t{room()} * 2, 4}));
        // Inside the capacity the memory is this column's own, made writable by move_to or
        // ListArena: casting the const away is sound.
        const_cast<std::uint32_t*>(docs_)[size_] = doc;
        static_cast<W*>(const_cast<void*>(weights_))[size_] = weight;
        ++size_;
    }
    template <class W>
    void reserve(std::size_t n) {
        if (n > room()) move_to<W>(n);
    }
    template <class W>
    void shrink() {
        if (room() > size_) move_to<W>(size_);
    }
    // Copies viewed lists into a block of the column's own.
    template <class W>
    void own() {
        if (is_view()) move_to<W>(size_);
    }

private:
    friend class ListArena;

    // Blocks are arrays of these, so that doubles are aligned.
    struct alignas(8) Word {
        std::byte bytes[8];
    };
    static constexpr std::size_t words_for(std::size_t bytes) noexcept { return (bytes + 7) / 8; }
    // Where the weights start in a block holding `capacity` documents first.
    template <class W>
    static constexpr std::size_t weights_offset(std::size_t capacity) noexcept {
        return (capacity * sizeof(std::uint32_t) + alignof(W) - 1) / alignof(W) * alignof(W);
    }
    // The capacity of views (which have no room).
    static constexpr std::uint32_t kView = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t room() const noexcept { return capacity_ == kView ? 0 : capacity_; }
    static std::uint32_t checked_length(std::size_t n) {
        if (n >= kView) throw std::length_error("too many documents listed in one column (2^32 - 1 or more)");
        return static_cast<std::uint32_t>(n);
    }

    template <class W>
    void move_to(std::size_t capacity) {
        const std::uint32_t kept = checked_length(capacity);
        if (kept == 0) {
            *this = ColumnLists();
            return;
        }
        const std::size_t offset = weights_offset<W>(kept);
        auto block = std::make_shared_for_overwrite<Word[]>(words_for(offset + std::size_t{kept} * sizeof(W)));
        auto* bytes = reinterpret_cast<std::byte*>(block.get());
        if (size_ != 0) {
            std::memcpy(bytes, docs_, std::size_t{size_} * sizeof(std::uint32_t));
            std::memcpy(bytes + offset, weights_, std::size_t{size_} * sizeof(W));
        }
        docs_ = reinterpret_cast<const std::uint32_t*>(bytes);
        weights_ = bytes + offset;
        keeper_ = std::move(block);
        capacity_ = kept;
    }
    void take_from(ColumnLists& other) noexcept {
        keeper_ = std::move(other.keeper_);
        docs_ = other.docs_;
        weights_ = other.weights_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.docs_ = nullptr;
        other.weights_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }

    std::shared_ptr<const void> keeper_;
    const std::uint32_t* docs_ = nullptr;
    const void* weights_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;  // slots this column alone may fill (0 for copies), or kView
};

}  // namespace lexoran::core
