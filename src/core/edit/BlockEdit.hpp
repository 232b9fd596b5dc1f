#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/edit/CodedSource.hpp"
#include "core/storage/PostingBlock.hpp"

namespace lexoran::core {

// One column's run in a PostingBlock, through an edit made where the block lies.
struct BlockRun {
    std::uint64_t from = 0;    // where it begins before the edit
    std::uint64_t length = 0;  // its postings before
    std::uint64_t to = 0;      // where it begins after
    TermId term = 0;           // its term after the edit
};

// Where each column of an edited corpus goes in the block its source's columns share, in the
// order of the block; empty unless every column of the source lies in that block, aligned with
// its codes and places, without overlapping another. Added documents move each run up by the
// postings added before it (new terms' runs last); removed ones close the runs up.
struct BlockPlan {
    std::vector<BlockRun> runs;
    std::uint64_t capacity = 0;  // postings after the edit
};
std::optional<BlockPlan> plan_in_block(const CodedSource& source);

// Adding, after PostingBlock::grow from places of `old_width` bytes: each run moves up to its
// place, codes renumbered by `code_of`, followed by its term's postings in `added`, whose codes
// are `added_codes` (in the order of `added`).
void spread_runs(PostingBlock& block, std::span<const BlockRun> runs, std::uint8_t old_width,
                 std::span<const std::uint32_t> code_of, const Postings& added,
                 std::span<const std::uint16_t> added_codes) noexcept;

// Removing, before PostingBlock::shrink to places of `new_width` bytes: each run moves down to its
// place and keeps the postings of the documents that `new_doc` does not map to
// CodedSource::kRemoved, renumbered, codes renumbered by `code_of`.
void close_up_runs(PostingBlock& block, std::span<const BlockRun> runs, std::uint8_t new_width,
                   std::span<const std::uint32_t> code_of, std::span<const std::uint32_t> new_doc) noexcept;

}  // namespace lexoran::core
