/*
 * Folds input into four 64-bit lanes, 32 bytes at a time, then mixes lanes, total length and
 * leftover bytes into one hash. Bytes that do not fill a block of 32 wait in pending_ for the next
 * update(), so the result depends on the byte sequence and not on how it was split. digest()
 * changes no state, so it may be called midway and followed by more updates.
 */
#include "core/util/Checksum.hpp"

#include <bit>
#include <cstring>

namespace lexoran::core {

namespace {

constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t P3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t P4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t P5 = 0x27D4EB2F165667C5ull;

static_assert(std::endian::native == std::endian::little, "index files are read in place: little-endian hosts only");

// Copying through memcpy allows p to have any alignment.
std::uint64_t read64(const std::byte* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
std::uint32_t read32(const std::byte* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t round(std::uint64_t lane, std::uint64_t input) noexcept {
    lane += input * P2;
    lane = std::rotl(lane, 31);
    return lane * P1;
}
std::uint64_t merge(std::uint64_t hash, std::uint64_t lane) noexcept {
    hash ^= round(0, lane);
    return hash * P1 + P4;
}

}  // namespace

Checksum::Checksum() noexcept : lanes_{P1 + P2, P2, 0, 0 - P1}, pending_{} {}

void Checksum::update(std::span<const std::byte> bytes) noexcept {
    const std::byte* p = bytes.data();
    std::size_t size = bytes.size();
    total_ += size;
    // Between calls pending_size_ stays below 32: with 20 bytes waiting, 11 more are only stored,
    // while 12 more complete a block.
    if (pending_size_ + size < 32) {
        // An empty span may hold a null pointer, which memcpy must not receive even for zero
        // bytes.
        if (size != 0) std::memcpy(pending_ + pending_size_, p, size);
        pending_size_ += size;
        return;
    }
    if (pending_size_ != 0) {
        const std::size_t taken = 32 - pending_size_;
        std::memcpy(pending_ + pending_size_, p, taken);
        for (int i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], read64(pending_ + 8 * i));
        p += taken;
        size -= taken;
        pending_size_ = 0;
    }
    std::uint64_t v0 = lanes_[0], v1 = lanes_[1], v2 = lanes_[2], v3 = lanes_[3];
    for (; size >= 32; p += 32, size -= 32) {
        v0 = round(v0, read64(p));
        v1 = round(v1, read64(p + 8));
        v2 = round(v2, read64(p + 16));
        v3 = round(v3, read64(p + 24));
    }
    lanes_[0] = v0, lanes_[1] = v1, lanes_[2] = v2, lanes_[3] = v3;
    // pending_ is empty by now, so the rest starts at its front. With 20 bytes waiting and 50
    // arriving, 12 complete the block, 32 are mixed directly and 6 are kept.
    if (size != 0) std::memcpy(pending_, p, size);
    pending_size_ = size;
}

std::uint64_t Checksum::digest() const noexcept {
    std::uint64_t hash;
    if (total_ >= 32) {
        hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) hash = merge(hash, lane);
    } else {
        hash = lanes_[2] + P5;  // the seed
    }
    hash += total_;
    const std::byte* p = pending_;
    std::size_t size = pending_size_;
    // The tail is at most 31 bytes: 15 bytes go in as one 8-byte word, one 4-byte word and three
    // single bytes.
    for (; size >= 8; p += 8, size -= 8) hash = std::rotl(hash ^ round(0, read64(p)), 27) * P1 + P4;
    if (size >= 4) {
        hash = std::rotl(hash ^ (static_cast<std::uint64_t>(read32(p)) * P1), 23) * P2 + P3;
        p += 4;
        size -= 4;
    }
    for (; size > 0; ++p, --size) hash = std::rotl(hash ^ (static_cast<std::uint64_t>(*p) * P5), 11) * P1;
    hash ^= hash >> 33;
    hash *= P2;
    hash ^= hash >> 29;
    hash *= P3;
    hash ^= hash >> 32;
    return hash;
}

}  // namespace lexoran::core
