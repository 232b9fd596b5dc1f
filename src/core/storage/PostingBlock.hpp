#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// The lists of many coded columns and the places of their postings in their rows, in one block
// from malloc: documents (4 bytes a posting), then codes (2 bytes), then places (`width` bytes),
// each region as long as the capacity. A column's run sits at the same offset in every region.
// realloc lets an edit grow or shrink the block where it lies (large blocks are remapped, not
// copied), so that an edit never holds the columns twice.
class PostingBlock {
public:
    PostingBlock(std::size_t capacity, std::uint8_t width);
    ~PostingBlock();
    PostingBlock(const PostingBlock&) = delete;
    PostingBlock& operator=(const PostingBlock&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }
    std::uint8_t width() const noexcept { return width_; }
    std::uint32_t* docs() noexcept { return reinterpret_cast<std::uint32_t*>(data_); }
    std::uint16_t* codes() noexcept { return reinterpret_cast<std::uint16_t*>(data_ + 4 * capacity_); }
    std::uint8_t* places() noexcept { return reinterpret_cast<std::uint8_t*>(data_ + 6 * capacity_); }
    const std::uint32_t* docs() const noexcept { return reinterpret_cast<const std::uint32_t*>(data_); }
    const std::uint16_t* codes() const noexcept { return reinterpret_cast<const std::uint16_t*>(data_ + 4 * capacity_); }

    // Room for `capacity` postings with `width`-byte places, neither smaller than now: each
    // region's contents move to the start of its new region, unchanged (places keep their old
    // width). std::bad_alloc leaves the block as it was.
    void grow(std::size_t capacity, std::uint8_t width);
    // The opposite, once each region's first `capacity` entries (places of `width` bytes) hold
    // what is kept: the regions move down to where the smaller capacity puts them, and the memory
    // past them is given back where the allocator can.
    void shrink(std::size_t capacity, std::uint8_t width) noexcept;

private:
    static std::size_t bytes_for(std::size_t capacity, std::uint8_t width) noexcept;

    std::byte* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::uint8_t width_ = 1;
};

// Hands out the runs of a block, in order, as room for the postings of columns whose family keeps
// the block.
class ListArena {
public:
    explicit ListArena(std::shared_ptr<PostingBlock> block) : block_(std::move(block)) {}

    ListRoom take(std::size_t capacity);
    // Where the codes of the block's runs lie: at the same offset as their documents.
    static ListLayout layout(const PostingBlock& block) noexcept;
    // Room holding the `size` postings already filled at `begin`.
    static ListRoom filled(PostingBlock& block, std::uint64_t begin, std::size_t size) noexcept;

private:
    std::shared_ptr<PostingBlock> block_;
    std::size_t next_ = 0;
};

}  // namespace lexoran::core
