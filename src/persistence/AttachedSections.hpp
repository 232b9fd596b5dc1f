#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/IndexLayout.hpp"

// Sections an index file carries beside the object's own, for what is kept with the object (a
// retriever's documents, ids and metadata): each an array of one element type, named under a
// reserved prefix so that it can never be taken for one of the object's members. Loading the
// object alone ignores them (docs/index-format.md).
namespace lexoran::persistence::index_file {

inline constexpr std::string_view kAttachedPrefixes[] = {"retriever."};

struct AttachedSection {
    std::string name;
    ElementType type;
    std::span<const std::byte> bytes;  // a whole number of elements

    std::size_t count() const noexcept { return bytes.size() / element_size(type); }
};

// Whether `name` lies under a reserved prefix.
bool is_attached_name(std::string_view name) noexcept;

// Raises std::invalid_argument naming the first section whose name is not under a reserved
// prefix, not printable ASCII (no backslash), too long for the section table, or listed twice,
// or whose bytes are not a whole number of elements.
void check_attached(std::span<const AttachedSection> sections);

}  // namespace lexoran::persistence::index_file
