/*
 * Edits a posting block where it lies, without a second copy of its postings. plan_in_block first
 * proves that the source's columns are separate, aligned runs of one block and gives each a new
 * start; the block is then rewritten by spread_runs after it has grown, or by close_up_runs before
 * it shrinks. Both overwrite the memory they read from, so they depend on the plan's runs being in
 * block order and on the direction in which they walk them.
 */
#include "core/edit/BlockEdit.hpp"

#include <algorithm>
#include <cstring>

namespace lexoran::core {

namespace {

std::uint32_t read_place(const std::uint8_t* places, std::uint64_t i, std::uint8_t width) noexcept {
    return width == 1 ? places[i] : places[2 * i] | (std::uint32_t{places[2 * i + 1]} << 8);
}

void write_place(std::uint8_t* places, std::uint64_t i, std::uint8_t width, std::uint32_t place) noexcept {
    if (width == 1) {
        places[i] = static_cast<std::uint8_t>(place);
    } else {
        // Low byte first, as read_place expects: place 300 is stored as 44, 1.
        places[2 * i] = static_cast<std::uint8_t>(place);
        places[2 * i + 1] = static_cast<std::uint8_t>(place >> 8);
    }
}

}  // namespace

std::optional<BlockPlan> plan_in_block(const CodedSource& source) {
    if (!source.block) return std::nullopt;
    const PostingBlock& block = *source.block;
    // An empty new_doc means that documents keep their numbers, which is taken here as an
    // addition.
    const bool adding = source.new_doc.empty();
    BlockPlan plan;
    plan.runs.reserve(source.docs.size());
    for (TermId id = 0; id < source.docs.size(); ++id) {
        const auto docs = source.docs[id];
        if (docs.empty()) continue;  // a term new to the corpus
        if (docs.data() < block.docs() || docs.data() >= block.docs() + block.capacity()) return std::nullopt;
        const auto from = static_cast<std::uint64_t>(docs.data() - block.docs());
        // Subtracting first keeps the bound from wrapping. A posting must have the same index in
        // docs, codes and places, because one BlockRun moves all three.
        if (docs.size() > block.capacity() - from || source.codes[id].data() != block.codes() + from ||
            source.codes[id].size() != docs.size() || source.place_starts[id] != from)
            return std::nullopt;
        plan.runs.push_back({from, docs.size(), 0, id});
    }
    // The overlap check compares neighbours only, and the later moves spare unread postings only
    // if the runs are in block order.
    const auto by_from = [](const BlockRun& a, const BlockRun& b) { return a.from < b.from; };
    if (!std::is_sorted(plan.runs.begin(), plan.runs.end(), by_from))
        std::sort(plan.runs.begin(), plan.runs.end(), by_from);
    std::uint64_t end = 0;
    for (const BlockRun& run : plan.runs) {
        if (run.from < end) return std::nullopt;
        end = run.from + run.length;
    }
    if (adding) {
        // Each run moves up by what was added to the runs before it; new terms follow them all.
        std::uint64_t shift = 0;
        for (BlockRun& run : plan.runs) {
            run.to = run.from + shift;
            // Runs of 3 and 2 postings at 0 and 3 that grow to 5 and 3 go to 0 and 5; with a
            // capacity of 5, new terms start at 8.
            shift += source.lengths[run.term] - run.length;
        }
        std::uint64_t next = block.capacity() + shift;
        for (TermId id = 0; id < source.docs.size(); ++id) {
            if (!source.docs[id].empty()) continue;
            plan.runs.push_back({next, 0, next, id});
            next += source.lengths[id];
        }
        plan.capacity = next;
    } else {
        // Runs pack from 0 with no gaps: 2 and 1 postings left go to 0 and 2, for a capacity of 3.
        for (BlockRun& run : plan.runs) {
            run.to = plan.capacity;
            plan.capacity += source.lengths[run.term];
        }
    }
    return plan;
}

void spread_runs(PostingBlock& block, std::span<const BlockRun> runs, std::uint8_t old_width,
                 std::span<const std::uint32_t> code_of, const Postings& added,
                 std::span<const std::uint16_t> added_codes) noexcept {
    std::uint32_t* docs = block.docs();
    std::uint16_t* codes = block.codes();
    std::uint8_t* places = block.places();
    const std::uint8_t width = block.width();
    // Back to front: every run moves up, onto memory that no run still to move reads.
    for (std::size_t r = runs.size(); r-- > 0;) {
        const BlockRun& run = runs[r];
        // Added postings can go in before the run itself moves: they begin at run.to + run.length,
        // which is not below the end of the run's old position.
        if (run.term < added.terms()) {
            const std::uint64_t at = run.to + run.length;
            const auto added_docs = added.docs(run.term);
            const auto ranks = added.ranks(run.term);
            const std::uint64_t first = added.start(run.term);
            for (std::size_t j = 0; j < added_docs.size(); ++j) {
                docs[at + j] = added_docs[j];
                codes[at + j] = added_codes[first + j];
                write_place(places, at + j, width, ranks[j]);
            }
        }
        // Last entry first, since the old and new ranges may overlap: moving 3 codes from 0 to 1
        // in forward order would overwrite code 1 before it is read. Places that widen to two
        // bytes need this even where the run stays put.
        for (std::uint64_t i = run.length; i-- > 0;) {
            codes[run.to + i] = static_cast<std::uint16_t>(code_of[codes[run.from + i]]);
            write_place(places, run.to + i, width, read_place(places, run.from + i, old_width));
        }
        if (run.length != 0) std::memmove(docs + run.to, docs + run.from, run.length * sizeof(std::uint32_t));
    }
}

void close_up_runs(PostingBlock& block, std::span<const BlockRun> runs, std::uint8_t new_width,
                   std::span<const std::uint32_t> code_of, std::span<const std::uint32_t> new_doc) noexcept {
    std::uint32_t* docs = block.docs();
    std::uint16_t* codes = block.codes();
    std::uint8_t* places = block.places();
    const std::uint8_t width = block.width();
    // Front to back: every run moves down, onto memory already read.
    for (const BlockRun& run : runs) {
        // run.to is at most run.from and kept advances no faster than i, so a write lands on an
        // entry already read.
        std::uint64_t kept = run.to;
        for (std::uint64_t i = run.from; i < run.from + run.length; ++i) {
            const std::uint32_t doc = new_doc[docs[i]];
            if (doc == CodedSource::kRemoved) continue;
            docs[kept] = doc;
            codes[kept] = static_cast<std::uint16_t>(code_of[codes[i]]);
            write_place(places, kept, new_width, read_place(places, i, width));
            ++kept;
        }
    }
}

}  // namespace lexoran::core
