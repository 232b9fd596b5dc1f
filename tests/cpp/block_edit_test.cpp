// Edits of a PostingBlock where it lies (plan_in_block, then spread_runs after a grow or
// close_up_runs before a shrink) against the block rebuilt from scratch: each old run in the
// order of the block, its documents renumbered, codes mapped and places kept, followed (adding)
// by its term's added postings, new terms' runs last; and the plans refused where a column is not
// where the block says.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Check.hpp"
#include "core/edit/BlockEdit.hpp"

namespace {

using lexoran::core::BlockPlan;
using lexoran::core::CodedSource;
using lexoran::core::PostingBlock;
using lexoran::core::Postings;
using lexoran::core::TermId;
using lexoran::test::Checks;
using lexoran::test::Random;

// One posting as the block holds it.
struct Posting {
    std::uint32_t doc;
    std::uint16_t code;
    // Kept in 32 bits here, though the block stores it in one or two bytes. A case must choose
    // places that fit its width, or the comparison fails on the lost high bits.
    std::uint32_t place;
    bool operator==(const Posting&) const = default;
};
using Column = std::vector<Posting>;  // ascending documents; empty for a term new to the corpus

// The cast only reaches places() on a const block; nothing is written through it. Two-byte places
// have the low byte first: 300 lies as 0x2C, 0x01 and reads back as 44 + 256.
std::uint32_t read_place(const PostingBlock& block, std::uint64_t i, std::uint8_t width) {
    const std::uint8_t* places = const_cast<PostingBlock&>(block).places();
    return width == 1 ? places[i] : places[2 * i] | (std::uint32_t{places[2 * i + 1]} << 8);
}

// With a width of 1 only the low byte is stored, so a place of 256 or more would lose its upper
// part.
void write_place(PostingBlock& block, std::uint64_t i, std::uint8_t width, std::uint32_t place) {
    std::uint8_t* places = block.places();
    places[width * i] = static_cast<std::uint8_t>(place);
    if (width == 2) places[2 * i + 1] = static_cast<std::uint8_t>(place >> 8);
}

// Old columns laid out in a block: `order` lists the terms by their place in the block, each
// after `gaps[k]` unused postings (filled with junk).
struct Layout {
    // Indexed by term id. An empty column stands for a term that has no run in the block, and its
    // id is left out of `order`.
    std::vector<Column> columns;
    std::vector<TermId> order;
    // Runs parallel to `order`, not to the term ids: gaps[k] lies directly before the run of
    // order[k].
    std::vector<std::uint64_t> gaps;
    std::uint8_t width = 1;
};

// The spans in `source` point into the block's memory. The block is held by pointer, so returning
// or moving a Laid leaves them valid.
struct Laid {
    std::shared_ptr<PostingBlock> block;
    CodedSource source;
};

// Fills a block with the gaps and runs of the layout and describes it in a CodedSource, as the
// input plan_in_block expects: document and code spans into the block, and the start of each
// term's places.
Laid lay_out(const Layout& layout) {
    std::uint64_t capacity = 0;
    for (std::size_t k = 0; k < layout.order.size(); ++k)
        capacity += layout.gaps[k] + layout.columns[layout.order[k]].size();
    Laid laid;
    laid.block = std::make_shared<PostingBlock>(capacity, layout.width);
    PostingBlock& block = *laid.block;
    const std::size_t terms = layout.columns.size();
    CodedSource& source = laid.source;
    // Terms missing from `order` keep these empty spans and a place start of 0.
    source.docs.assign(terms, {});
    source.codes.assign(terms, {});
    source.place_starts.assign(terms, 0);
    source.block = laid.block;
    // One position serves documents, codes and places alike, so the three arrays stay in step
    // across gaps and runs.
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < layout.order.size(); ++k) {
        for (std::uint64_t g = 0; g < layout.gaps[k]; ++g, ++at) {
            // Junk in the unused postings makes an edit that takes a gap for a posting show up as
            // a mismatch.
            block.docs()[at] = 0xDEADBEEF;
            block.codes()[at] = 0xBEEF;
            write_place(block, at, layout.width, 0xAB);
        }
        const TermId id = layout.order[k];
        const Column& column = layout.columns[id];
        source.docs[id] = {block.docs() + at, column.size()};
        source.codes[id] = {block.codes() + at, column.size()};
        // Recorded before the loop below moves `at` on, so it names the first posting of the run,
        // just as the two spans do.
        source.place_starts[id] = at;
        for (const Posting& p : column) {
            block.docs()[at] = p.doc;
            block.codes()[at] = p.code;
            write_place(block, at, layout.width, p.place);
            ++at;
        }
    }
    return laid;
}

// The postings `runs` (by position) hold in the edited block, each run as long as expected.
void expect_block(Checks& checks, const PostingBlock& block, std::uint64_t capacity, std::uint8_t width,
                  const std::vector<std::pair<std::uint64_t, Column>>& runs) {
    // A wrong capacity or width is reported without stopping, so the postings are still compared
    // and may show what went wrong.
    checks.expect(block.capacity() == capacity, "capacity " + std::to_string(block.capacity()) + ", expected " +
                                                    std::to_string(capacity));
    checks.expect(block.width() == width, "width " + std::to_string(block.width()) + ", expected " + std::to_string(width));
    for (const auto& [at, column] : runs) {
        for (std::size_t i = 0; i < column.size(); ++i) {
            const std::uint64_t p = at + i;
            const Posting got{block.docs()[p], block.codes()[p], read_place(block, p, width)};
            const Posting& want = column[i];
            // The first wrong posting ends the whole comparison, since one shifted run would
            // otherwise report nearly all that follow it.
            if (!(got == want)) {
                checks.expect(false, "posting " + std::to_string(p) + ": (doc " + std::to_string(got.doc) + ", code " +
                                         std::to_string(got.code) + ", place " + std::to_string(got.place) +
                                         "), expected (" + std::to_string(want.doc) + ", " + std::to_string(want.code) +
                                         ", " + std::to_string(want.place) + ")");
                return;
            }
        }
    }
}

// ------------------------------------------------------------------ adding

struct AddCase {
    std::string name;
    Layout layout;
    std::vector<Column> added;  // by term, docs past the old ones; `code` is the posting's new code
    // Indexed by a posting's old code and gives its new one. It applies to the old postings only.
    std::vector<std::uint32_t> code_of;
    std::uint8_t new_width;
};

// Flattens the columns into one list with start offsets, one more than there are columns: columns
// of 1, 2 and 1 postings give 0, 1, 3, 4. Every count is 1, and the places are passed as the
// ranks. With no columns the starts are just {0}.
Postings postings_of(const std::vector<Column>& added) {
    std::vector<std::uint64_t> starts{0};
    std::vector<std::uint32_t> docs, counts, ranks;
    for (const Column& column : added) {
        for (const Posting& p : column) {
            docs.push_back(p.doc);
            counts.push_back(1);
            ranks.push_back(p.place);
        }
        starts.push_back(docs.size());
    }
    return Postings(std::move(starts), std::move(docs), std::move(counts), std::move(ranks), 1, 65536);
}

// Works out the expected block independently of the code under test, then plans, grows and spreads
// the real one and compares the two.
void check_add(Checks& checks, const AddCase& c) {
    checks.run("adding: " + c.name, [&] {
        Laid laid = lay_out(c.layout);
        CodedSource& source = laid.source;
        const std::size_t terms = c.layout.columns.size();
        source.added = postings_of(c.added);
        // One code for each added posting, in the same term order as postings_of() flattens them,
        // so both lists can be read with one index.
        std::vector<std::uint16_t> added_codes;
        for (const Column& column : c.added)
            for (const Posting& p : column) added_codes.push_back(p.code);
        // These are the lengths after the edit. `added` may list fewer terms than the layout, and
        // those past its end gain nothing.
        source.lengths.resize(terms);
        for (TermId id = 0; id < terms; ++id)
            source.lengths[id] = c.layout.columns[id].size() + (id < c.added.size() ? c.added[id].size() : 0);

        // The block rebuilt: old runs in block order (their gaps kept), each followed by its added
        // postings, then new terms by id.
        std::vector<std::pair<std::uint64_t, Column>> expected;
        std::uint64_t at = 0;
        for (std::size_t k = 0; k < c.layout.order.size(); ++k) {
            // The gap moves the next run along but is no part of any expected run, so its contents
            // are not checked.
            at += c.layout.gaps[k];
            const TermId id = c.layout.order[k];
            Column run;
            for (Posting p : c.layout.columns[id]) {
                // Added postings already carry new codes, so only the old ones go through the map.
                // Mapping both would change the added codes twice.
                p.code = static_cast<std::uint16_t>(c.code_of[p.code]);
                run.push_back(p);
            }
            if (id < c.added.size()) run.insert(run.end(), c.added[id].begin(), c.added[id].end());
            expected.emplace_back(at, run);
            at += run.size();
        }
        // New terms have no place in `order`, so they are found by their empty old column and laid
        // behind the last run. Afterwards `at` is the capacity the block must have.
        for (TermId id = 0; id < terms; ++id) {
            if (!c.layout.columns[id].empty()) continue;
            expected.emplace_back(at, id < c.added.size() ? c.added[id] : Column());
            at += expected.back().second.size();
        }

        const std::optional<BlockPlan> plan = lexoran::core::plan_in_block(source);
        if (!checks.expect(plan.has_value(), "no plan for columns that lie in the block")) return;
        PostingBlock& block = *laid.block;
        // The block grows first to make room for runs that move towards its end. spread_runs is
        // told the old width because the places it finds are still stored that way, while the
        // block already has the new one.
        block.grow(plan->capacity, c.new_width);
        lexoran::core::spread_runs(block, plan->runs, c.layout.width, c.code_of, source.added, added_codes);
        expect_block(checks, block, at, c.new_width, expected);
    });
}

// ------------------------------------------------------------------ removing

struct RemoveCase {
    std::string name;
    Layout layout;
    // The array needs an entry for every old document, since the document number of each posting
    // is used as an index.
    std::vector<std::uint32_t> new_doc;  // by old document: its new number, or kRemoved
    std::vector<std::uint32_t> code_of;
    std::uint8_t new_width;
};

// Mirrors check_add for removal: the expected runs are filtered and renumbered by hand, then the
// real block is closed up and shrunk and must match them.
void check_remove(Checks& checks, const RemoveCase& c) {
    checks.run("removing: " + c.name, [&] {
        Laid laid = lay_out(c.layout);
        CodedSource& source = laid.source;
        source.new_doc = c.new_doc;
        const std::size_t terms = c.layout.columns.size();
        // The block rebuilt: the kept postings of each run, in block order, packed from the start.
        std::vector<Column> kept(terms);
        for (TermId id = 0; id < terms; ++id)
            for (Posting p : c.layout.columns[id]) {
                // The document is tested by its old number, before the next line replaces it.
                if (c.new_doc[p.doc] == CodedSource::kRemoved) continue;
                p.doc = c.new_doc[p.doc];
                p.code = static_cast<std::uint16_t>(c.code_of[p.code]);
                kept[id].push_back(p);
            }
        source.lengths.resize(terms);
        // As when adding, the lengths are those after the edit, so a term that loses all its
        // documents gets 0.
        for (TermId id = 0; id < terms; ++id) source.lengths[id] = kept[id].size();
        std::vector<std::pair<std::uint64_t, Column>> expected;
        std::uint64_t at = 0;
        // No gap is added here, unlike in check_add: removal packs the runs tightly. An emptied
        // run takes no room, so the next one starts at the same position.
        for (const TermId id : c.layout.order) {
            expected.emplace_back(at, kept[id]);
            at += kept[id].size();
        }

        const std::optional<BlockPlan> plan = lexoran::core::plan_in_block(source);
        if (!checks.expect(plan.has_value(), "no plan for columns that lie in the block")) return;
        PostingBlock& block = *laid.block;
        // Runs must move down before the block shrinks, or the postings behind its new end would
        // be lost. Places are therefore rewritten in the new width while the block still has its
        // old size.
        lexoran::core::close_up_runs(block, plan->runs, c.new_width, c.code_of, c.new_doc);
        block.shrink(plan->capacity, c.new_width);
        expect_block(checks, block, at, c.new_width, expected);
    });
}

// ------------------------------------------------------------------ the cases

constexpr std::uint32_t kGone = CodedSource::kRemoved;

// `terms` columns over `docs` documents, each listing a document with probability `density`,
// codes below `codes`, places below `place_limit`.
std::vector<Column> random_columns(Random& random, std::size_t terms, std::uint32_t first_doc, std::uint32_t docs,
                                   double density, std::size_t codes, std::uint32_t place_limit) {
    // Walking the documents upwards keeps each column ascending and free of duplicates. The braces
    // also fix the order of the two draws, code before place, so a seed gives the same columns
    // with every compiler.
    std::vector<Column> columns(terms);
    for (Column& column : columns)
        for (std::uint32_t d = first_doc; d < first_doc + docs; ++d)
            if (random.chance(density))
                column.push_back({d, static_cast<std::uint16_t>(random.below(codes)),
                                  static_cast<std::uint32_t>(random.below(place_limit))});
    return columns;
}

// Empty columns are left out because they have no run to place.
std::vector<TermId> shuffled_order(Random& random, const std::vector<Column>& columns) {
    std::vector<TermId> order;
    for (TermId id = 0; id < columns.size(); ++id)
        if (!columns[id].empty()) order.push_back(id);
    // A Fisher-Yates shuffle: going down from the end, each position swaps with a random one at or
    // before it, itself included. Lists of zero or one term skip the loop.
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.below(i)]);
    return order;
}

// The map need not be one to one, so several old codes may end up as the same new code.
std::vector<std::uint32_t> random_code_map(Random& random, std::size_t codes, std::size_t new_codes) {
    std::vector<std::uint32_t> map(codes);
    for (auto& code : map) code = static_cast<std::uint32_t>(random.below(new_codes));
    return map;
}

std::vector<AddCase> add_cases() {
    std::vector<AddCase> cases;
    // Hand-made: terms 0 and 2 in the block (2 first), term 1 new, term 3 in it but added nothing.
    Layout small;
    // Each posting is {document, code, place}.
    small.columns = {{{0, 1, 3}, {2, 0, 1}}, {}, {{1, 2, 0}}, {{0, 0, 5}, {1, 1, 6}}};
    small.order = {2, 0, 3};
    small.gaps = {0, 0, 0};
    // The runs of terms 2, 0 and 3 grow to 2, 3 and 2 postings and start at 0, 2 and 5. New term 1
    // follows at 7 with two postings, for a capacity of 9. Term 2's old code 2 becomes 1, while
    // its added posting keeps code 7.
    cases.push_back({"runs out of term order, a new term", small,
                     {{{3, 7, 2}}, {{3, 8, 0}, {4, 9, 1}}, {{4, 7, 4}}}, {2, 0, 1}, 1});
    Layout gapped = small;
    // With gaps of 2, 0 and 3, the runs of terms 2, 0 and 3 start at 2, 3 and 9, and term 1
    // follows at 12. The capacity rises from 10 to 13, just the three postings added.
    gapped.gaps = {2, 0, 3};
    cases.push_back({"gaps between runs are kept", gapped, {{{3, 7, 2}}, {{3, 8, 0}}, {}, {{5, 1, 0}}}, {0, 1, 2}, 1});
    // Added places above 255 force the wider form, so old one-byte places must be widened in the
    // same pass that moves them.
    cases.push_back({"places widen to two bytes", small,
                     {{{3, 7, 300}}, {{3, 8, 65535}}, {{4, 7, 256}}, {{3, 1, 1000}}}, {0, 1, 2}, 2});
    Layout wide = small;
    wide.width = 2;
    // This place needs both bytes, so reading or moving only one of them would be noticed.
    wide.columns[0][0].place = 40000;
    cases.push_back({"two-byte places stay", wide, {{{3, 7, 2}}, {{3, 8, 513}}}, {1, 1, 1}, 2});
    Layout one;
    one.columns = {{{0, 0, 0}}};
    one.order = {0};
    one.gaps = {0};
    // Even with nothing added, the codes must still be mapped: the single posting goes from code 0
    // to 5.
    cases.push_back({"one posting, nothing added", one, {}, {5}, 1});
    Random random(0xB10C);
    for (int round = 0; round < 12; ++round) {
        const std::size_t terms = 1 + random.below(40);
        const std::uint32_t docs = 1 + static_cast<std::uint32_t>(random.below(300));
        const std::size_t codes = 1 + random.below(50);
        // Over three rounds the widths go from 1 to 1, from 1 to 2 and from 2 to 2. Adding is
        // never asked to narrow places.
        const std::uint8_t width = round % 3 == 2 ? 2 : 1;
        const std::uint8_t new_width = round % 3 == 0 ? 1 : 2;
        Layout layout;
        layout.width = width;
        layout.columns = random_columns(random, terms, 0, docs, 0.2, codes, width == 1 ? 256 : 65536);
        layout.order = shuffled_order(random, layout.columns);
        layout.gaps.assign(layout.order.size(), 0);
        const std::uint32_t added_docs = static_cast<std::uint32_t>(random.below(100));
        // Added documents are numbered from `docs` on, so they sort after every old one. There may
        // be no added columns, or no added documents, in which case the columns are empty.
        std::vector<Column> added = random_columns(random, random.below(terms + 1), docs, added_docs, 0.3, 70,
                                                   new_width == 1 ? 256 : 65536);
        cases.push_back({"random " + std::to_string(round), layout, added, random_code_map(random, codes, 70), new_width});
    }
    return cases;
}

std::vector<RemoveCase> remove_cases() {
    std::vector<RemoveCase> cases;
    Layout small;
    small.columns = {{{0, 1, 3}, {2, 0, 1}, {3, 2, 2}}, {{1, 2, 0}, {3, 1, 1}}, {{0, 0, 5}, {1, 1, 6}}};
    small.order = {1, 2, 0};
    small.gaps = {0, 0, 0};
    // Document 2 goes and document 3 becomes 2. The runs of terms 1, 2 and 0 start at 0, 2 and 4
    // with two postings each, so the capacity falls from 7 to 6.
    cases.push_back({"documents renumbered, one removed", small, {0, 1, kGone, 2}, {2, 0, 1}, 1});
    // Term 2 has only documents 0 and 1, so its run between the other two vanishes. Terms 1 and 0
    // are left with one and two postings.
    cases.push_back({"a run emptied", small, {kGone, kGone, 0, 1}, {0, 1, 2}, 1});
    // Every run becomes empty, so the edit must cope with a capacity of 0.
    cases.push_back({"everything removed", small, {kGone, kGone, kGone, kGone}, {0, 1, 2}, 1});
    // No posting moves, yet every code becomes 3, so the edit may not skip runs that stay where
    // they are.
    cases.push_back({"nothing removed", small, {0, 1, 2, 3}, {3, 3, 3}, 1});
    Layout gapped = small;
    gapped.gaps = {1, 4, 2};
    // The block shrinks from 14 postings to 5: the 7 unused ones disappear along with the two of
    // document 1.
    cases.push_back({"gaps close up", gapped, {0, kGone, 1, 2}, {0, 1, 2}, 1});
    Layout wide = small;
    wide.width = 2;
    wide.columns[0][2].place = 60000;
    cases.push_back({"two-byte places stay", wide, {0, 1, 2, 3}, {0, 1, 2}, 2});
    Layout narrowing = small;
    narrowing.width = 2;
    // All places here are at most 6, so one byte holds them although the block starts with two.
    cases.push_back({"places narrow to one byte", narrowing, {kGone, 0, 1, 2}, {0, 1, 2}, 1});
    Random random(0xC105E);
    for (int round = 0; round < 12; ++round) {
        const std::size_t terms = 1 + random.below(40);
        const std::uint32_t docs = 1 + static_cast<std::uint32_t>(random.below(300));
        const std::size_t codes = 1 + random.below(50);
        // Even rounds start with two-byte places. Those divisible by four narrow to one byte; the
        // others keep their width, as the odd rounds do.
        const std::uint8_t width = round % 2 == 0 ? 2 : 1;
        Layout layout;
        layout.width = width;
        // Places below 256 so that any round may narrow them.
        layout.columns = random_columns(random, terms, 0, docs, 0.25, codes, 256);
        layout.order = shuffled_order(random, layout.columns);
        layout.gaps.assign(layout.order.size(), 0);
        std::vector<std::uint32_t> new_doc(docs);
        std::uint32_t next = 0;
        const double removed = round < 4 ? 0.1 : round < 8 ? 0.5 : 0.95;
        // The counter advances only for a kept document, so the new numbers have no holes and keep
        // their order, which leaves the columns ascending.
        for (auto& d : new_doc) d = random.chance(removed) ? kGone : next++;
        cases.push_back({"random " + std::to_string(round), layout, new_doc, random_code_map(random, codes, codes),
                         static_cast<std::uint8_t>(round % 4 == 0 ? 1 : width)});
    }
    return cases;
}

// Columns that are not where the block says: no plan, and the block is left alone.
void check_refusals(Checks& checks) {
    Layout layout;
    layout.columns = {{{0, 1, 3}, {2, 0, 1}}, {{1, 2, 0}}, {{0, 0, 5}, {1, 1, 6}}};
    layout.order = {0, 1, 2};
    layout.gaps = {0, 0, 0};
    // These hold the same values as column 0 of the layout, so only their address shows that they
    // do not lie in the block.
    const std::vector<std::uint32_t> elsewhere_docs = {0, 2};
    const std::vector<std::uint16_t> elsewhere_codes = {1, 0};
    struct Refusal {
        std::string name;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. That is why the two vectors are passed in as arguments.
        void (*damage)(CodedSource&, const std::vector<std::uint32_t>&, const std::vector<std::uint16_t>&);
    };
    // Undamaged, the runs of terms 0, 1 and 2 start at 0, 2 and 3 in a block of 5. Each entry
    // breaks one condition of that layout.
    const Refusal refusals[] = {
        {"no block", [](CodedSource& s, const auto&, const auto&) { s.block.reset(); }},
        {"a column's documents elsewhere", [](CodedSource& s, const auto& docs, const auto&) { s.docs[0] = docs; }},
        {"a column's codes elsewhere", [](CodedSource& s, const auto&, const auto& codes) { s.codes[0] = codes; }},
        {"codes a posting off", [](CodedSource& s, const auto&, const auto&) { s.codes[1] = {s.codes[1].data() + 1, 1}; }},
        {"fewer codes than documents", [](CodedSource& s, const auto&, const auto&) { s.codes[2] = s.codes[2].first(1); }},
        {"places elsewhere", [](CodedSource& s, const auto&, const auto&) { s.place_starts[1] += 1; }},
        {"two runs overlap", [](CodedSource& s, const auto&, const auto&) {
             // Documents, codes and places all move together to position 1, so they still agree
             // with each other. What is wrong is that position 1 now belongs to both runs.
             s.docs[1] = {s.docs[0].data() + 1, 2};
             s.codes[1] = {s.codes[0].data() + 1, 2};
             s.place_starts[1] = s.place_starts[0] + 1;
         }},
        {"a run past the block's end", [](CodedSource& s, const auto&, const auto&) {
             // The run starts at position 3, so three postings would reach position 5, one past
             // the last. Documents and codes are lengthened alike, so their sizes still match.
             s.docs[2] = {s.docs[2].data(), 3};
             s.codes[2] = {s.codes[2].data(), 3};
         }},
    };
    for (const Refusal& refusal : refusals) {
        checks.run("refused: " + refusal.name, [&] {
            Laid laid = lay_out(layout);
            // The lengths equal those of the old columns, as nothing is added or removed. Each
            // case lays out a new block, so damage does not carry over to the next.
            laid.source.lengths = {2, 1, 2};
            refusal.damage(laid.source, elsewhere_docs, elsewhere_codes);
            checks.expect(!lexoran::core::plan_in_block(laid.source).has_value(), "a plan was made");
        });
    }
}

}  // namespace

int main() {
    Checks checks;
    // Each case runs on its own block, so one failure does not disturb the others. The exit code
    // reflects the failures of all three groups.
    for (const AddCase& c : add_cases()) check_add(checks, c);
    for (const RemoveCase& c : remove_cases()) check_remove(checks, c);
    check_refusals(checks);
    return checks.exit_code();
}
