#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/storage/DerivedRows.hpp"
#include "core/storage/DocTermMatrix.hpp"

namespace lexoran::core {

// An edited corpus described by the coded columns it comes from: each term's run of an existing
// column (documents renumbered, removed ones skipped), followed by its postings in added
// documents. The columns, with their codes' counts and places, belong to an object that outlives
// the description and does not change meanwhile.
struct CodedSource {
    static constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;

    // By term id of the edited corpus; empty spans for terms new to it.
    std::vector<std::span<const std::uint32_t>> docs;
    std::vector<std::span<const std::uint16_t>> codes;
    std::vector<std::uint64_t> place_starts;  // where each run's places begin in `rows`
    const DerivedRows* rows = nullptr;        // counts by code, and places
    // By document of the columns: its number in the edited corpus, or kRemoved (empty: the same).
    std::vector<std::uint32_t> new_doc;
    // The added documents' postings, by term id of the edited corpus (documents already numbered).
    Postings added;
    std::vector<std::uint64_t> lengths;  // postings of each term in the edited corpus
    // The codes the edited corpus still uses (a bound: all of them will do).
    std::size_t codes_in_use = 0;
    // The block the columns' lists and places share, where nothing else holds it: the edit may
    // then change it where it lies (BlockEdit), once nothing else can fail.
    std::shared_ptr<PostingBlock> block;
    std::uint32_t max_count = 0;
    // The most entries of a row, or 256 for any number from 1 to 256: it only decides whether
    // places take one byte or two, and whether rows can be derived at all.
    std::size_t max_row = 0;

    std::uint32_t doc(std::uint32_t source_doc) const noexcept {
        return new_doc.empty() ? source_doc : new_doc[source_doc];
    }
    // Every posting of the edited corpus, with ranks, in the order a build makes them.
    Postings all() const;
};

}  // namespace lexoran::core
