#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/build/ColumnBuilder.hpp"
#include "core/build/LengthClasses.hpp"
#include "core/build/PairCodes.hpp"
#include "core/edit/BlockEdit.hpp"
#include "core/edit/CodedSource.hpp"
#include "core/index/TermIndex.hpp"

// Building an index's weight columns from its counts, given a model's weight function. The
// index's `work`, where set, counts the terms done and may stop the build (Interrupted) before the
// columns are taken.
namespace lexoran::core {

namespace reweight_detail {

// Counts terms into `work`, checking it every kTermsPerCheck of them.
class TermTicker {
public:
    explicit TermTicker(WorkControl* work) noexcept : work_(work) {}
    void operator()() {
        if (++count_ % kTermsPerCheck == 0) checkpoint(work_, kTermsPerCheck);
    }

private:
    WorkControl* work_;
    std::size_t count_ = 0;
};

}  // namespace reweight_detail

// Replaces the column of every term of df with make_column(id, df, docs, counts), where docs and
// counts are the term's postings over the first doc_count rows of freq. Every column is made
// before any is taken: a failure (or an interruption) leaves the columns as they were.
template <class MakeColumn>
void reweight_terms(TermIndex& index, MakeColumn&& make_column);

// Replaces every term's column with weight(count, length class) at the documents that hold the
// term and weight(0.0, length class) at the others: one function for both, so that the two
// cannot drift apart.
template <class Weight>
void reweight_by_length(TermIndex& index, const LengthClasses& classes, Weight&& weight);

// The same for any grouping of documents: class_of(doc) < class_count, `profile` the absent
// weights. The weight depends on (count, class) alone, so each distinct pair is weighed once and
// the columns keep 2-byte codes into the table of those weights where they can; where the columns
// stand for every posting, the counts are derived from them instead of kept as rows.
template <class ClassOf, class Weight>
void reweight_by_class(TermIndex& index, const Profile& profile, std::size_t class_count, ClassOf&& class_of,
                       Weight&& weight);

// The coded columns of a corpus given by columns, made as reweight_by_class makes them from its
// postings, but with each existing code turned into the new one once rather than each posting
// weighed: false (nothing changed) where they cannot be coded and derived. Where the source's
// block is this edit's alone, the columns are made in it, where they lie.
template <class ClassOf, class Weight>
bool reweight_from_codes(TermIndex& index, const CodedSource& source, const Profile& profile,
                         std::size_t class_count, ClassOf&& class_of, Weight&& weight);

template <class MakeColumn>
void reweight_terms(TermIndex& index, MakeColumn&& make_column) {
    index.materialize_freq();
    const Postings postings(index.freq, index.doc_count, index.vocab.size());
    std::vector<std::pair<TermId, WeightColumn>> made;
    made.reserve(index.df.size());
    reweight_detail::TermTicker tick(index.work);
    index.df.for_each([&](TermId id, double df) {
        tick();
        made.emplace_back(id, make_column(id, df, postings.docs(id), postings.counts(id)));
    });
    index.tf.reserve(index.vocab.size());
    for (auto& [id, column] : made) index.tf.set(id, std::move(column));
}

template <class Weight>
void reweight_by_length(TermIndex& index, const LengthClasses& classes, Weight&& weight) {
    std::vector<double> absent(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c) absent[c] = weight(0.0, c);
    reweight_by_class(index, classes.profile(absent), classes.classes(),
                      [&](std::uint32_t doc) -> std::size_t { return classes.class_of(doc); }, weight);
}

template <class ClassOf, class Weight>
void reweight_by_class(TermIndex& index, const Profile& profile, std::size_t class_count, ClassOf&& class_of,
                       Weight&& weight) {
    std::optional<Postings> given;
    if (index.given_columns) {
        const CodedSource source = std::move(*std::exchange(index.given_columns, std::nullopt));
        if (reweight_from_codes(index, source, profile, class_count, class_of, weight)) return;
        given.emplace(source.all());
    }
    index.materialize_freq();
    const Postings postings = given ? std::move(*given) : Postings(index.freq, index.doc_count, index.vocab.size(), true);
    const bool derive = index.derivable(postings, given || index.freq.rows() == index.doc_count);
    // Rows are kept wherever the columns cannot stand for them.
    if (given && !derive) index.freq = postings.rows(index.doc_count);
    // The weight depends on (count, class) alone: each distinct pair is weighed once and the
    // columns keep 2-byte codes into the table of those weights.
    PairCodes codes(class_count, postings.max_count());
    if (codes.usable()) {
        DerivedRows derived;
        derived.rows = index.doc_count;
        derived.width = postings.max_row() <= 256 ? 1 : 2;
        const auto table = std::make_shared<std::vector<double>>();
        bool exhausted = false;
        index.tf.reserve(index.vocab.size());
        std::optional<ListArena> arena;
        std::uint64_t placed = 0;
        if (derive) {
            // The rows are not needed while the columns are made (the postings hold them, and
            // give them back if the codes run out): freed now, they do not add to the peak.
            index.freq = DocTermMatrix();
            derived.block = std::make_shared<PostingBlock>(postings.size(), derived.width);
            arena.emplace(derived.block);
            derived.starts.reserve(index.vocab.size());
        }
        // Every column of the build shares one family: the profile, the table, and the block of
        // their lists where they share one.
        const FamilyRef family =
            make_family(profile, table, derived.block, derived.block ? ListArena::layout(*derived.block) : ListLayout{});
        reweight_detail::TermTicker tick(index.work);
        const auto fill_columns = [&](TermId id, double) {
            if (exhausted) return;
            tick();
            const auto docs = postings.docs(id);
            const auto counts = postings.counts(id);
            // Every posting is listed when the rows are derived: the lists' lengths are known,
            // and all of them share one block.
            WeightColumn column = derive ? WeightColumn(family, arena->take(docs.size())) : WeightColumn(family);
            if (!derive) column.reserve(docs.size());
            ProfileCursor cursor(*profile);
            for (std::size_t i = 0; i < docs.size() && !exhausted; ++i) {
                const std::uint32_t doc = docs[i];
                const std::size_t c = class_of(doc);
                std::uint16_t code = 0;
                exhausted = !codes.code(counts[i], c, [&] { return weight(static_cast<double>(counts[i]), c); }, *table, code);
                if (exhausted) break;
                if (code == derived.counts.size()) derived.counts.push_back(counts[i]);
                column.push_code(doc, code, (*table)[code], cursor.at(doc), derive);
            }
            column.finish();
            index.tf.set(id, std::move(column));
            if (derive && !exhausted) {
                derived.put(id, placed, postings.ranks(id));
                placed += docs.size();
            }
        };
        try {
            index.df.for_each(fill_columns);
        } catch (...) {
            if (derive) index.freq = postings.rows(index.doc_count);
            throw;
        }
        if (!exhausted) {
            table->shrink_to_fit();
            if (derive) {
                derived.show_block(placed);
                index.derived = std::move(derived);
            }
            return;
        }
        if (derive) index.freq = postings.rows(index.doc_count);
    } else if (given && derive) {
        index.freq = postings.rows(index.doc_count);
    }
    reweight_detail::TermTicker tick(index.work);
    const FamilyRef family = make_family(profile);
    index.df.for_each([&](TermId id, double) {
        tick();
        index.tf.set(id, column_from_postings(family, postings.docs(id), postings.counts(id), [&](double f, std::uint32_t doc) {
                    return weight(f, class_of(doc));
                }));
    });
}

namespace reweight_detail {

// The new codes of an edited corpus's postings: each pair (count, class) weighed once, in the
// order a build meets it, and each existing code turned into its new one once.
template <class ClassOf, class Weight>
class Recoding {
public:
    static constexpr std::uint32_t kUnmet = 0xFFFFFFFFu;

    Recoding(const CodedSource& source, std::size_t class_count, std::size_t doc_count, ClassOf& class_of,
             Weight& weight)
        : table(std::make_shared<std::vector<double>>()),
          code_of(source.rows->counts.size(), kUnmet),
          source_(source),
          codes_(class_count, source.max_count),
          class_of_(class_of),
          weight_(weight) {
        derived.rows = doc_count;
        derived.width = source.max_row <= 256 ? 1 : 2;
    }

    bool usable() const noexcept { return codes_.usable(); }

    // Weighs a pair met for the first time; false once the codes run out.
    bool code_for(std::uint32_t count, std::uint32_t doc, std::uint16_t& out) {
        const std::size_t c = class_of_(doc);
        if (!codes_.code(count, c, [&] { return weight_(static_cast<double>(count), c); }, *table, out)) return false;
        if (out == derived.counts.size()) derived.counts.push_back(count);
        return true;
    }
    // The new code of posting i of term id, kept at `doc`.
    bool kept_code(TermId id, std::size_t i, std::uint32_t doc, std::uint16_t& out) {
        std::uint32_t& met = code_of[source_.codes[id][i]];
        if (met == kUnmet) {
            if (!code_for(source_.rows->counts[source_.codes[id][i]], doc, out)) return false;
            met = out;
        }
        out = static_cast<std::uint16_t>(met);
        return true;
    }

    DerivedRows derived;
    std::shared_ptr<std::vector<double>> table;
    std::vector<std::uint32_t> code_of;  // new code of each old one, kUnmet until met

private:
    const CodedSource& source_;
    PairCodes codes_;
    ClassOf& class_of_;
    Weight& weight_;
};

// The columns made where they lie in the source's block, so that an edit never holds them twice.
// Everything that can fail comes first, the block untouched: the codes (a dry run in the order a
// build meets them, which stops reading kept postings once every code they use is met), the
// columns and runs of places, and the block's growth.
template <class Recode>
bool recode_in_block(TermIndex& index, const CodedSource& source, const BlockPlan& plan, const Profile& profile,
                     Recode& recode) {
    const bool adding = source.new_doc.empty();
    std::vector<std::uint16_t> added_codes(source.added.size());
    std::size_t unmet = source.codes_in_use;
    TermTicker tick(index.work);
    for (TermId id = 0; id < index.vocab.size(); ++id) {
        tick();
        const auto docs = source.docs[id];
        for (std::size_t i = 0; i < docs.size() && unmet > 0; ++i) {
            const std::uint32_t doc = source.doc(docs[i]);
            if (doc == CodedSource::kRemoved || recode.code_of[source.codes[id][i]] != Recode::kUnmet) continue;
            std::uint16_t code = 0;
            if (!recode.kept_code(id, i, doc, code)) return false;
            --unmet;
        }
        if (id >= source.added.terms()) continue;
        const auto added_docs = source.added.docs(id);
        const auto added_counts = source.added.counts(id);
        const std::uint64_t first = source.added.start(id);
        for (std::size_t j = 0; j < added_docs.size(); ++j)
            if (!recode.code_for(added_counts[j], added_docs[j], added_codes[first + j])) return false;
    }
    DerivedRows& derived = recode.derived;
    recode.table->shrink_to_fit();
    TermTable<WeightColumn> columns;
    columns.reserve(index.vocab.size());
    derived.starts.reserve(index.vocab.size());
    for (TermId id = 0; id < index.vocab.size(); ++id) columns.set(id, WeightColumn());
    for (const BlockRun& run : plan.runs) derived.starts.set(run.term, run.to);
    derived.block = source.block;
    PostingBlock& block = *source.block;
    if (adding) block.grow(plan.capacity, derived.width);
    // Nothing fails from here on: the object edited keeps its old columns until it takes these,
    // and reads nothing of them meanwhile. Nor may the work stop: the old columns' lists are
    // rewritten here, so an edit stopped past this point would leave its object reading new lists.
    if (index.work != nullptr) index.work->commit();
    if (adding) {
        spread_runs(block, plan.runs, source.rows->width, recode.code_of, source.added, added_codes);
    } else {
        close_up_runs(block, plan.runs, derived.width, recode.code_of, source.new_doc);
        block.shrink(plan.capacity, derived.width);
    }
    const FamilyRef family = make_family(profile, recode.table, source.block, ListArena::layout(block));
    for (const BlockRun& run : plan.runs) {
        WeightColumn& column = *columns.find(run.term);
        column = WeightColumn(family, ListArena::filled(block, run.to, source.lengths[run.term]));
        column.finish();
    }
    derived.show_block(plan.capacity);
    index.tf = std::move(columns);
    index.derived = std::move(derived);
    return true;
}

// The columns and places copied into a block of their own, term by term.
template <class Recode>
bool recode_into_new_block(TermIndex& index, const CodedSource& source, const Profile& profile, Recode& recode) {
    DerivedRows& derived = recode.derived;
    const std::vector<double>& table = *recode.table;
    std::uint64_t total = 0;
    for (const std::uint64_t length : source.lengths) total += length;
    derived.block = std::make_shared<PostingBlock>(total, derived.width);
    ListArena arena(derived.block);
    const FamilyRef family = make_family(profile, recode.table, derived.block, ListArena::layout(*derived.block));
    TermTable<WeightColumn> columns;
    columns.reserve(index.vocab.size());
    derived.starts.reserve(index.vocab.size());
    std::vector<std::uint32_t> places;
    std::uint64_t placed = 0;
    TermTicker tick(index.work);
    for (TermId id = 0; id < index.vocab.size(); ++id) {
        tick();
        WeightColumn column(family, arena.take(source.lengths[id]));
        places.clear();
        const auto docs = source.docs[id];
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const std::uint32_t doc = source.doc(docs[i]);
            if (doc == CodedSource::kRemoved) continue;
            std::uint16_t code = 0;
            if (!recode.kept_code(id, i, doc, code)) return false;
            column.push_code(doc, code, table[code], 0.0, true);
            places.push_back(source.rows->place(source.place_starts[id] + i));
        }
        if (id < source.added.terms()) {
            const auto added_docs = source.added.docs(id);
            const auto added_counts = source.added.counts(id);
            const auto added_ranks = source.added.ranks(id);
            for (std::size_t j = 0; j < added_docs.size(); ++j) {
                std::uint16_t code = 0;
                if (!recode.code_for(added_counts[j], added_docs[j], code)) return false;
                column.push_code(added_docs[j], code, table[code], 0.0, true);
                places.push_back(added_ranks[j]);
            }
        }
        column.finish();
        columns.set(id, std::move(column));
        derived.put(id, placed, places);
        placed += places.size();
    }
    recode.table->shrink_to_fit();
    derived.show_block(placed);
    index.tf = std::move(columns);
    index.derived = std::move(derived);
    return true;
}

}  // namespace reweight_detail

template <class ClassOf, class Weight>
bool reweight_from_codes(TermIndex& index, const CodedSource& source, const Profile& profile, std::size_t class_count,
                         ClassOf&& class_of, Weight&& weight) {
    // As reweight_by_class's coded, derived path, with the same codes in the same order: each
    // existing code stands for one (count, class) pair, and is met first where a build meets it.
    // Rows past 65,536 entries cannot be derived: known before any table is made.
    if (source.max_row > 65536) return false;
    reweight_detail::Recoding<std::remove_reference_t<ClassOf>, std::remove_reference_t<Weight>> recode(
        source, class_count, index.doc_count, class_of, weight);
    if (!recode.usable()) return false;
    const std::optional<BlockPlan> plan = plan_in_block(source);
    const bool adding = source.new_doc.empty();
    const std::uint8_t old_width = source.rows->width;
    const std::uint8_t new_width = recode.derived.width;
    if (plan && (adding ? new_width >= old_width : new_width <= old_width))
        return reweight_detail::recode_in_block(index, source, *plan, profile, recode);
    return reweight_detail::recode_into_new_block(index, source, profile, recode);
}

}  // namespace lexoran::core
