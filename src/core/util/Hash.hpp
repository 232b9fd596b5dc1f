#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

namespace lexoran::core {

// Fast 64-bit hash of a byte string: one multiply-mix per 8-byte word, then a finaliser. The key
// enters the state before the first word, so that where a term lands depends on a secret each
// table draws for itself: terms cannot be crafted to pile up in one run of slots.
inline std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t key) noexcept {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t h = (0xC2B2AE3D27D4EB4Full ^ key) ^ (n * kMul);
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ (word * 0xFF51AFD7ED558CCDull)) * kMul;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n != 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, n);
        h = (h ^ (word * 0xFF51AFD7ED558CCDull)) * kMul;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

}  // namespace lexoran::core
