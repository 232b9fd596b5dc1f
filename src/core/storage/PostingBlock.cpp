#include "core/storage/PostingBlock.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace lexoran::core {

std::size_t PostingBlock::bytes_for(std::size_t capacity, std::uint8_t width) noexcept {
    // Never 0 bytes: realloc to 0 may free the block.
    return capacity * (6 + std::size_t{width}) + 8;
}

PostingBlock::PostingBlock(std::size_t capacity, std::uint8_t width)
    : data_(static_cast<std::byte*>(std::malloc(bytes_for(capacity, width)))), capacity_(capacity), width_(width) {
    if (data_ == nullptr) throw std::bad_alloc();
}

PostingBlock::~PostingBlock() { std::free(data_); }

void PostingBlock::grow(std::size_t capacity, std::uint8_t width) {
    if (capacity < capacity_ || width < width_) throw std::logic_error("a posting block only grows");
    auto* data = static_cast<std::byte*>(std::realloc(data_, bytes_for(capacity, width)));
    if (data == nullptr) throw std::bad_alloc();
    data_ = data;
    // The highest region first: every move goes up, and none lands on a region not yet moved.
    std::memmove(data_ + 6 * capacity, data_ + 6 * capacity_, capacity_ * width_);
    std::memmove(data_ + 4 * capacity, data_ + 4 * capacity_, 2 * capacity_);
    capacity_ = capacity;
    width_ = width;
}

void PostingBlock::shrink(std::size_t capacity, std::uint8_t width) noexcept {
    // The lowest region first: every move goes down.
    std::memmove(data_ + 4 * capacity, data_ + 4 * capacity_, 2 * capacity);
    std::memmove(data_ + 6 * capacity, data_ + 6 * capacity_, capacity * width);
    capacity_ = capacity;
    width_ = width;
    // A failed shrink keeps the larger block, which still holds everything.
    if (auto* data = static_cast<std::byte*>(std::realloc(data_, bytes_for(capacity, width)))) data_ = data;
}

ListLayout ListArena::layout(const PostingBlock& block) noexcept { return {block.docs(), block.codes(), 0}; }

ListRoom ListArena::take(std::size_t capacity) {
    if (capacity > block_->capacity() - next_) throw std::logic_error("list arena exhausted");
    if (capacity >= 0xFFFFFFFFu) throw std::length_error("too many documents listed in one column (2^32 - 1 or more)");
    ListRoom room{block_->docs() + next_, static_cast<std::uint32_t>(capacity), 0};
    next_ += capacity;
    return room;
}

ListRoom ListArena::filled(PostingBlock& block, std::uint64_t begin, std::size_t size) noexcept {
    const auto length = static_cast<std::uint32_t>(size);
    return {block.docs() + begin, length, length};
}

}  // namespace lexoran::core
