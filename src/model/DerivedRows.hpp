#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/DocTermMatrix.hpp"
#include "core/TermTable.hpp"
#include "core/WeightColumn.hpp"

namespace lexoran::model {

// freq's rows when a build does not keep them: the coded weight columns list every posting, their
// codes give its count (`counts`, by code) and `ranks` its place in its row (per term, aligned
// with its column's documents, `width` bytes each, little-endian). Saves the per-document copy of
// the counts (8 bytes a posting) for 1-2 bytes a posting.
struct DerivedRows {
    std::size_t rows = 0;
    std::vector<std::uint32_t> counts;
    std::uint8_t width = 1;
    core::TermTable<std::vector<std::uint8_t>> ranks;

    // Places in the stored width.
    static std::vector<std::uint8_t> places(std::span<const std::uint32_t> ranks, std::uint8_t width) {
        std::vector<std::uint8_t> bytes(ranks.size() * width);
        for (std::size_t i = 0; i < ranks.size(); ++i) {
            bytes[i * width] = static_cast<std::uint8_t>(ranks[i]);
            if (width == 2) bytes[i * 2 + 1] = static_cast<std::uint8_t>(ranks[i] >> 8);
        }
        return bytes;
    }

    // The rows as the build had them.
    core::DocTermMatrix rebuild(const core::TermTable<core::WeightColumn>& tf) const;
};

}  // namespace lexoran::model
