#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The index file's vocabulary of its own: element types, member kinds and the magic bytes, shared
// by the writer and the reader (docs/index-format.md).
namespace lexoran::persistence::index_file {

inline constexpr unsigned char kMagic[8] = {0x89, 'L', 'E', 'X', 'O', 'R', 'A', 'N'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint64_t kAlignment = 64;
inline constexpr std::uint32_t kNoProfile = 0xFFFFFFFFu;
inline constexpr std::uint32_t kNoTable = 0xFFFFFFFFu;

enum class ElementType : std::uint8_t { u8 = 1, u32 = 2, u64 = 3, f64 = 4, u16 = 5, i64 = 6 };
inline constexpr std::uint8_t kLastElementType = 6;
enum class MemberKind : std::uint8_t { f64 = 1, u32 = 2, u64 = 3, f64_list = 4 };

inline std::size_t element_size(ElementType type) noexcept {
    switch (type) {
        case ElementType::u8: return 1;
        case ElementType::u16: return 2;
        case ElementType::u32: return 4;
        default: return 8;
    }
}
const char* type_name(ElementType type) noexcept;
const char* kind_name(MemberKind kind) noexcept;

// Receives the bytes of a file in order.
using Sink = std::function<void(std::span<const std::byte>)>;

}  // namespace lexoran::persistence::index_file
