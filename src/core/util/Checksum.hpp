#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// XXH64 (seed 0), the 64-bit xxHash: the checksum of index files, standard so that other
// programs can verify them with any xxHash implementation.
namespace lexoran::core {

class Checksum {
public:
    Checksum() noexcept;
    void update(std::span<const std::byte> bytes) noexcept;
    std::uint64_t digest() const noexcept;

    static std::uint64_t of(std::span<const std::byte> bytes) noexcept {
        Checksum sum;
        sum.update(bytes);
        return sum.digest();
    }

private:
    std::uint64_t lanes_[4];
    std::byte pending_[32];
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace lexoran::core
