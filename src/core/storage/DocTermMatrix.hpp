#pragma once
#include <cstdint>
#include <span>
#include <memory>
#include <mutex>
#include <vector>

#include "core/util/CopiedFlag.hpp"
#include "core/storage/Stored.hpp"
#include "core/text/Vocabulary.hpp"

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
        const std::uint64_t begin = d == 0 ? 0 : row_ends_[d - 1];
        return {entries_.data() + begin, static_cast<std::size_t>(row_ends_[d] - begin)};
    }

    static DocTermMatrix from_arrays(std::vector<std::uint64_t> row_ends, std::vector<TermCount> entries) {
        DocTermMatrix matrix;
        matrix.row_ends_ = Stored<std::uint64_t>(std::move(row_ends));
        matrix.entries_ = Stored<TermCount>(std::move(entries));
        return matrix;
    }
    std::span<const std::uint64_t> row_ends() const noexcept { return row_ends_.span(); }
    std::span<const TermCount> all_entries() const noexcept { return entries_.span(); }

    // Rows over arrays that stay where they are (read-only memory that `keeper` holds alive). The
    // caller has checked that the ends never decrease and end at entries.size().
    static DocTermMatrix viewing(std::span<const std::uint64_t> row_ends, std::span<const TermCount> entries,
                                 const std::shared_ptr<const void>& keeper) {
        DocTermMatrix matrix;
        matrix.row_ends_ = Stored<std::uint64_t>::view(row_ends, keeper);
        matrix.entries_ = Stored<TermCount>::view(entries, keeper);
        return matrix;
    }
    // The same, with the checks put off until first use: check() must succeed before anything
    // else reads the rows.
    struct PutOffChecks {
        std::uint64_t ends_checksum;
        std::uint64_t entries_checksum;
        std::size_t vocabulary_size;
    };
    static DocTermMatrix viewing_unchecked(std::span<const std::uint64_t> row_ends, std::span<const TermCount> entries,
                                           const std::shared_ptr<const void>& keeper, PutOffChecks checks) {
        DocTermMatrix matrix = viewing(row_ends, entries, keeper);
        matrix.checks_ = checks;
        matrix.unchecked_.set(true);
        return matrix;
    }
    bool unchecked() const noexcept { return unchecked_.get(); }
    // Ends that never decrease and end at the entries' count, term ids inside the vocabulary,
    // both checksums; raises std::invalid_argument saying what is wrong.
    void check(std::mutex& lock) const;

    bool is_view() const noexcept { return row_ends_.is_view() || entries_.is_view(); }
    // Copies viewed arrays into memory of the matrix's own.
    void own() {
        row_ends_.own();
        row_ends_.sync();
        entries_.own();
        entries_.sync();
    }

    void push(TermCount entry) { entries_.push_back(entry); }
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
    void remap(const std::vector<TermId>& old_to_new) {
        for (TermCount& e : entries_.own()) e.term = old_to_new[e.term];
        entries_.sync();
    }

private:
    Stored<std::uint64_t> row_ends_;
    Stored<TermCount> entries_;
    mutable CopiedFlag unchecked_;
    PutOffChecks checks_{};
};

// The transpose of the first rows of a DocTermMatrix: for each term, its documents ascending.
class Postings {
public:
    Postings() : starts_(1, 0) {}
    // `with_ranks`: also note each posting's place in its row (ranks()). Row d is document
    // first_doc + d.
    Postings(const DocTermMatrix& matrix, std::size_t rows, std::size_t vocabulary_size, bool with_ranks = false,
             std::uint32_t first_doc = 0);
    // Postings made elsewhere: term id's run is [starts[id], starts[id + 1]) of the other arrays,
    // its documents ascending; `ranks` as ranks() gives them; the largest count, and the most
    // entries of a row (or any bound that gives places the same width).
    Postings(std::vector<std::uint64_t> starts, std::vector<std::uint32_t> docs, std::vector<std::uint32_t> counts,
             std::vector<std::uint32_t> ranks, std::uint32_t max_count, std::size_t max_row) noexcept
        : starts_(std::move(starts)),
          docs_(std::move(docs)),
          counts_(std::move(counts)),
          ranks_(std::move(ranks)),
          max_count_(max_count),
          max_row_(max_row) {}

    std::span<const std::uint32_t> docs(TermId id) const noexcept {
        return {docs_.data() + starts_[id], static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }
    std::span<const std::uint32_t> counts(TermId id) const noexcept {
        return {counts_.data() + starts_[id], static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }
    std::span<const std::uint32_t> ranks(TermId id) const noexcept {
        return {ranks_.data() + starts_[id], static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
    }
    std::size_t terms() const noexcept { return starts_.size() - 1; }
    std::size_t size() const noexcept { return docs_.size(); }
    // Where term id's run begins in the order of all postings.
    std::uint64_t start(TermId id) const noexcept { return starts_[id]; }
    // The rows these postings were made from (made with ranks, from all `rows` rows).
    DocTermMatrix rows(std::size_t rows) const;
    std::uint32_t max_count() const noexcept { return max_count_; }
    // The most entries of one row.
    std::size_t max_row() const noexcept { return max_row_; }

private:
    std::vector<std::uint64_t> starts_;
    std::vector<std::uint32_t> docs_;
    std::vector<std::uint32_t> counts_;
    std::vector<std::uint32_t> ranks_;  // each posting's place in its row
    std::uint32_t max_count_ = 0;
    std::size_t max_row_ = 0;
};

}  // namespace lexoran::core
