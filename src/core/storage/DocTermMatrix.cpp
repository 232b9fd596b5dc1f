/*
 * Checks a stored matrix of rows, and converts between rows ordered by document and postings
 * ordered by term. The Postings constructor transposes the rows with a counting sort, optionally
 * noting each entry's position in its row as a rank. Postings::rows uses those ranks to undo the
 * transposition exactly, entry order included.
 */
#include "core/storage/DocTermMatrix.hpp"

#include <stdexcept>
#include <string>

#include "core/util/Checksum.hpp"

namespace lexoran::core {

// The flag is read again under the lock so that threads that waited do not repeat the work, and it
// stays set if anything throws.
void DocTermMatrix::check(std::mutex& lock) const {
    if (!unchecked_.get()) return;
    const std::lock_guard<std::mutex> held(lock);
    if (!unchecked_.get()) return;
    if (Checksum::of(std::as_bytes(row_ends_.span())) != checks_.ends_checksum)
        throw std::invalid_argument("the row ends do not match their checksum");
    if (Checksum::of(std::as_bytes(entries_.span())) != checks_.entries_checksum)
        throw std::invalid_argument("the entries do not match their checksum");
    // Equal neighbouring ends are allowed and mean an empty row. With no rows, `previous` stays 0,
    // so there must be no entries either.
    std::uint64_t previous = 0;
    for (const std::uint64_t end : row_ends_) {
        if (end < previous) throw std::invalid_argument("row end " + std::to_string(end) + " follows " + std::to_string(previous));
        previous = end;
    }
    if (previous != entries_.size())
        throw std::invalid_argument("the rows end at " + std::to_string(previous) + ", expected " +
                                    std::to_string(entries_.size()));
    for (const TermCount& entry : entries_)
        if (entry.term >= checks_.vocabulary_size)
            throw std::invalid_argument("term id " + std::to_string(entry.term) + " is past the vocabulary (" +
                                        std::to_string(checks_.vocabulary_size) + " terms)");
    unchecked_.set(false);
}

Postings::Postings(const DocTermMatrix& matrix, std::size_t rows, std::size_t vocabulary_size, bool with_ranks,
                   std::uint32_t first_doc)
    : starts_(vocabulary_size + 1, 0) {
    // Counting one slot further on lets the running sum leave each term's start at its own index:
    // 2, 0 and 1 postings give starts 0, 2, 2, 3. Term ids must be below `vocabulary_size`, since
    // they index the array directly.
    for (std::size_t d = 0; d < rows; ++d)
        for (const TermCount& e : matrix.row(d)) ++starts_[e.term + 1];
    for (std::size_t id = 0; id < vocabulary_size; ++id) starts_[id + 1] += starts_[id];
    docs_.resize(starts_.back());
    counts_.resize(starts_.back());
    if (with_ranks) ranks_.resize(starts_.back());
    std::vector<std::uint64_t> cursor(starts_.begin(), starts_.end() - 1);
    for (std::size_t d = 0; d < rows; ++d) {
        const auto row = matrix.row(d);
        if (row.size() > max_row_) max_row_ = row.size();
        for (std::size_t j = 0; j < row.size(); ++j) {
            const TermCount& e = row[j];
            // Each term's cursor moves through its own run, and rows are visited in order, so its
            // documents come out ascending.
            const std::uint64_t at = cursor[e.term]++;
            docs_[at] = first_doc + static_cast<std::uint32_t>(d);
            counts_[at] = e.count;
            if (with_ranks) ranks_[at] = static_cast<std::uint32_t>(j);
            if (e.count > max_count_) max_count_ = e.count;
        }
    }
}

// Documents index the rows as stored, with `first_doc` included, so `rows` must be greater than
// every one of them.
DocTermMatrix Postings::rows(std::size_t rows) const {
    if (ranks_.size() != docs_.size()) throw std::logic_error("rows are rebuilt from postings with ranks");
    std::vector<std::uint64_t> ends(rows, 0);
    for (const std::uint32_t doc : docs_) ++ends[doc];
    std::uint64_t total = 0;
    for (std::uint64_t& end : ends) end = total += end;
    std::vector<TermCount> entries(total);
    for (std::size_t id = 0; id < terms(); ++id)
        for (std::uint64_t at = starts_[id]; at < starts_[id + 1]; ++at) {
            const std::uint32_t doc = docs_[at];
            // The rank is the offset from the row's start, which is the previous row's end.
            entries[(doc == 0 ? 0 : ends[doc - 1]) + ranks_[at]] = {static_cast<TermId>(id), counts_[at]};
        }
    return DocTermMatrix::from_arrays(std::move(ends), std::move(entries));
}

}  // namespace lexoran::core
