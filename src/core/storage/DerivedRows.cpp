/*
 * Stores each posting's place in its row in one or two bytes and later rebuilds the document rows
 * from those places and the coded weight columns. A build puts every term's run; places read from
 * a file must first pass the check, which clears the flag that rebuilding tests. Rebuilding counts
 * the postings of each document to find the row bounds, then drops each posting into its slot.
 */
#include "core/storage/DerivedRows.hpp"

#include <stdexcept>
#include <string>

#include "core/util/Checksum.hpp"

namespace lexoran::core {

namespace {

[[noreturn]] void inconsistent(const std::string& message) { throw std::invalid_argument(message); }

}  // namespace

void DerivedRows::put(TermId id, std::uint64_t begin, std::span<const std::uint32_t> row_places) {
    // The run's beginning counts postings, so it is scaled to bytes. With width 2, place 300 is
    // written as 44, 1 and read back as 44 + 256.
    std::uint8_t* out = block->places() + begin * width;
    if (width == 1) {
        for (const std::uint32_t place : row_places) *out++ = static_cast<std::uint8_t>(place);
    } else {
        for (const std::uint32_t place : row_places) {
            *out++ = static_cast<std::uint8_t>(place);
            *out++ = static_cast<std::uint8_t>(place >> 8);
        }
    }
    starts.set(id, begin);
}

std::vector<std::uint64_t> DerivedRows::row_ends(const TermTable<WeightColumn>& tf) const {
    std::vector<std::uint64_t> ends(rows, 0);
    tf.for_each([&](TermId, const WeightColumn& column) {
        for (const std::uint32_t doc : column.docs()) {
            if (doc >= rows) inconsistent("a weight column lists document " + std::to_string(doc) + ", past the rows");
            ++ends[doc];
        }
    });
    std::uint64_t total = 0;
    // Turns lengths into running ends: rows of 2, 0 and 3 postings give 2, 2, 5.
    for (std::uint64_t& end : ends) end = total += end;
    return ends;
}

void DerivedRows::check_runs(const TermTable<WeightColumn>& tf) const {
    // Comes first because the width divides the byte count below.
    if (width != 1 && width != 2) inconsistent("places of " + std::to_string(width) + " bytes");
    const std::uint64_t total_places = places.size() / width;
    tf.for_each([&](TermId id, const WeightColumn& column) {
        const std::uint64_t* begin = starts.find(id);
        if (begin == nullptr) inconsistent("term id " + std::to_string(id) + " has no places");
        const std::uint64_t count = column.docs().size();
        // Testing the beginning first keeps the subtraction from wrapping, and subtracting rather
        // than adding keeps a huge beginning from overflowing.
        if (*begin > total_places || count > total_places - *begin)
            inconsistent("term id " + std::to_string(id) + " has " + std::to_string(count) + " documents, past the " +
                         std::to_string(total_places) + " places");
        if (!column.coded() || column.table()->size() > counts.size())
            inconsistent("term id " + std::to_string(id) + " has weights without counts");
        if (column.size() > rows)
            inconsistent("term id " + std::to_string(id) + " has weights for " + std::to_string(column.size()) +
                         " documents, past the " + std::to_string(rows) + " rows");
    });
    // Every term with weights was found above, so equal sizes mean that no other term has places.
    if (starts.size() != tf.size()) inconsistent("places are held for terms without weights");
}

void DerivedRows::check(std::mutex& lock, const TermTable<WeightColumn>& tf) const {
    if (!unchecked_.get()) return;
    const std::lock_guard<std::mutex> held(lock);
    // Another thread may have finished the check while this one waited for the lock.
    if (!unchecked_.get()) return;
    if (checksum_ && Checksum::of(std::as_bytes(places.span())) != *checksum_)
        inconsistent("the places do not match their checksum");
    check_runs(tf);
    // Cleared last, so a check that throws leaves the flag set and the next call checks again.
    unchecked_.set(false);
}

DocTermMatrix DerivedRows::rebuild(const TermTable<WeightColumn>& tf) const {
    if (unchecked_.get()) throw std::logic_error("derived rows must be checked before they are rebuilt");
    std::vector<std::uint64_t> ends = row_ends(tf);
    // There are exactly as many slots as postings, so once each posting has taken a free slot
    // inside its row, none is left empty. kNoTerm marks a slot as free.
    std::vector<TermCount> entries(ends.empty() ? 0 : ends.back(), TermCount{kNoTerm, 0});
    tf.for_each([&](TermId id, const WeightColumn& column) {
        const std::uint64_t* run = starts.find(id);
        if (run == nullptr) inconsistent("term id " + std::to_string(id) + " has no places");
        const std::uint64_t begin = *run;
        const auto docs = column.docs();
        const auto codes = column.codes();
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const std::uint32_t at = place(begin + i);
            // With ends 2, 2, 5, document 2 starts at 2 and has 3 slots, so its place 1 is entry
            // 3. A place of 3 would be rejected.
            const std::uint64_t start = docs[i] == 0 ? 0 : ends[docs[i] - 1];
            if (at >= ends[docs[i]] - start)
                inconsistent("place " + std::to_string(at) + " is past the length of row " + std::to_string(docs[i]));
            TermCount& slot = entries[start + at];
            if (slot.term != kNoTerm)
                inconsistent("two postings take place " + std::to_string(at) + " of row " + std::to_string(docs[i]));
            slot = {id, counts[codes[i]]};
        }
    });
    return DocTermMatrix::from_arrays(std::move(ends), std::move(entries));
}

}  // namespace lexoran::core
