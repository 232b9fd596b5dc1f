/*
 * Checks a list of extra sections: first each one's name and byte length, then the whole list for
 * repeated names. The first broken rule throws std::invalid_argument, and the sections themselves
 * are not changed.
 */
#include "persistence/AttachedSections.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace lexoran::persistence::index_file {

// The name must be longer than the prefix, so a bare prefix is refused.
bool is_attached_name(std::string_view name) noexcept {
    return std::any_of(std::begin(kAttachedPrefixes), std::end(kAttachedPrefixes), [name](std::string_view prefix) {
        return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
    });
}

void check_attached(std::span<const AttachedSection> sections) {
    std::vector<std::string_view> names;
    for (const AttachedSection& section : sections) {
        const std::string& name = section.name;
        // The reader shows any other byte escaped, so such a name would not read back as written.
        const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
            // Space to '~' passes, except the backslash. An empty name passes this test too and is
            // refused by the prefix check below.
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte < 0x7F && byte != '\\';
        });
        if (!printable) throw std::invalid_argument("section name '" + name + "' is not printable ASCII");
        if (!is_attached_name(name))
            throw std::invalid_argument("section name '" + name + "' is not under '" + std::string(kAttachedPrefixes[0]) + "'");
        // The longest accepted name has 65535 bytes, the most a 16-bit length can express.
        if (name.size() > std::numeric_limits<std::uint16_t>::max())
            throw std::invalid_argument("section name of " + std::to_string(name.size()) + " bytes is too long");
        // With 8-byte elements, 24 bytes pass and 20 do not; an empty section passes.
        if (section.bytes.size() % element_size(section.type) != 0)
            throw std::invalid_argument("section '" + name + "' is not a whole number of elements");
        // Stores views, not copies: they point into `sections`, which outlives this list.
        names.push_back(name);
    }
    // Sorting puts equal names side by side, and adjacent_find compares only neighbours.
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) throw std::invalid_argument("section '" + std::string(*twice) + "' is given twice");
}

}  // namespace lexoran::persistence::index_file
