#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/util/CopiedFlag.hpp"
#include "core/storage/DocTermMatrix.hpp"
#include "core/storage/PostingBlock.hpp"
#include "core/storage/Stored.hpp"
#include "core/storage/TermTable.hpp"
#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// A run of places in DerivedRows::places, in postings.
struct PlaceRange {
    std::uint64_t begin = 0;
    std::uint64_t count = 0;
};

// freq's rows when a build does not keep them: the coded weight columns list every posting, their
// codes give its count (`counts`, by code) and `places` its place in its row (`width` bytes a
// posting, little-endian; each term's run, from `starts`, aligned with its column's documents). Saves
// the per-document copy of the counts (8 bytes a posting) for 1-2 bytes a posting.
class DerivedRows {
public:
    std::size_t rows = 0;
    std::vector<std::uint32_t> counts;
    std::uint8_t width = 1;
    Stored<std::uint8_t> places;
    // Where each term's run of places begins; the run is as long as the term's column.
    TermTable<std::uint64_t> starts;

    std::uint32_t place(std::uint64_t i) const noexcept {
        return width == 1 ? places[i] : places[2 * i] | (std::uint32_t{places[2 * i + 1]} << 8);
    }
    // Where a build keeps the places, beside the columns' lists (null for places read from a
    // file): `places` then shows its places region.
    std::shared_ptr<PostingBlock> block;

    // Writes a term's places into the block, its run at `begin` (where its column's lists are).
    void put(TermId id, std::uint64_t begin, std::span<const std::uint32_t> row_places);
    // Ends a build that put every place: `places` shows the block's first `postings`.
    void show_block(std::uint64_t postings) noexcept {
        places = Stored<std::uint8_t>::view({block->places(), postings * width}, block);
    }

    // Places read from a file: check() must succeed before rebuild(). `checksum`: of the places'
    // bytes, where they are read in place and not yet checked.
    void put_off_checks(std::optional<std::uint64_t> checksum) noexcept {
        checksum_ = checksum;
        unchecked_.set(true);
    }
    bool unchecked() const noexcept { return unchecked_.get(); }
    // What can be checked term by term, without reading any list: every column of `tf` coded, with
    // a count for each code, no longer than the rows, and a run of places as long as its
    // documents; no places for other terms. Raises std::invalid_argument saying what is wrong.
    void check_runs(const TermTable<WeightColumn>& tf) const;
    // The same and the places' checksum, for places read in place. `lock` serialises first uses
    // from many threads.
    void check(std::mutex& lock, const TermTable<WeightColumn>& tf) const;

    // The rows as the build had them, from `tf`'s checked lists. Places that do not make whole
    // rows (one past its row's length, two postings in one slot) raise std::invalid_argument: a
    // file's places are only known to be whole when its rows are first rebuilt.
    DocTermMatrix rebuild(const TermTable<WeightColumn>& tf) const;

private:
    std::vector<std::uint64_t> row_ends(const TermTable<WeightColumn>& tf) const;

    mutable CopiedFlag unchecked_;
    std::optional<std::uint64_t> checksum_;
};

}  // namespace lexoran::core
