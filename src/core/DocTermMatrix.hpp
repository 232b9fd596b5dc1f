/*
 * Holds term counts by document and, transposed, by term. Entries are pushed into the open row
 * until close_row ends it; Postings copies what it needs from closed rows, so later changes to the
 * matrix do not reach it.
 */
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/Vocabulary.hpp"

namespace lexoran::core {

struct TermCount {
    TermId term;
    std::uint32_t count;
};

// Per-document term counts in compressed rows: row d lists each distinct term of document d once.
class DocTermMatrix {
public:
    std::size_t rows() const noexcept { return row_ends_.size(); }
    std::size_t entries() const noexcept { return entries_.size(); }

    std::span<const TermCount> row(std::size_t d) const noexcept {
        // With row ends 3, 3, 7, row 1 is empty and row 2 spans entries 3 to 6.
        const std::uint64_t begin = d == 0 ? 0 : row_ends_[d - 1];
        return {entries_.data() + begin, static_cast<std::size_t>(row_ends_[d] - begin)};
    }

    void push(TermCount entry) { entries_.push_back(entry); }
    // Called once per document, even one without entries, or later rows would shift to wrong
    // document numbers.
    void close_row() { row_ends_.push_back(entries_.size()); }
    void reserve(std::size_t rows, std::size_t entries) {
        row_ends_.reserve(rows);
        entries_.reserve(entries);
    }
    void clear() noexcept {
        row_ends_.clear();
        entries_.clear();
    }

    void mark_ids(std::vector<std::uint8_t>& used) const {
        for (const TermCount& e : entries_) used[e.term] = 1;
    }
    // Two ids in one row must not map to the same new id, or the row would list a term twice.
    void remap(const std::vector<TermId>& old_to_new) {
        for (TermCount& e : entries_) e.term = old_to_new[e.term];
    }

private:
    std::vector<std::uint64_t> row_ends_;
    std::vector<TermCount> entries_;
};

// The transpose of the first rows of a DocTermMatrix: for each term, its documents ascending.
class Postings {
public:
    Postings(const DocTermMatrix& matrix, std::size_t rows, std::size_t vocabulary_size);

    std::span<const std::uint32_t> docs(TermId id) const noexcept {
        return {docs_.data() + starts_[id], static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }
    std::span<const std::uint32_t> counts(TermId id) const noexcept {
        return {counts_.data() + starts_[id], static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }
    std::size_t terms() const noexcept { return starts_.size() - 1; }

private:
    // Term id owns places starts_[id] up to, not including, starts_[id + 1] in both arrays below.
    std::vector<std::uint64_t> starts_;
    std::vector<std::uint32_t> docs_;
    std::vector<std::uint32_t> counts_;
};

}  // namespace lexoran::core
