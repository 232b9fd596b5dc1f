// Adding and removing documents from the coded columns themselves: where they list every posting
// with its place in its row, the edited corpus's postings are copied out in the order a build
// makes them, and the build goes on from there. Rows are never made, and nothing is transposed.
#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "core/build/Statistics.hpp"
#include "core/edit/ColumnCorpusEdits.hpp"

namespace lexoran::core {

namespace {

// A term's first posting as one key: its document, then its place in that document's row. A build
// numbers terms in this order.
std::uint64_t first_use(std::uint32_t doc, std::uint32_t place) noexcept { return (std::uint64_t{doc} << 32) | place; }

constexpr std::uint32_t kRemoved = CodedSource::kRemoved;

}  // namespace

bool edits_from_columns(const TermIndex& index) {
    // The columns give the counts and places, and dl the lengths: written or loaded members would
    // not be known to.
    if (!index.statistics_from_rows || !index.derived || index.derived->rows != index.doc_count || index.dl.size() != index.doc_count) return false;
    if (index.tf.size() != index.vocab.size() || index.df.size() != index.vocab.size() || index.derived->starts.size() != index.vocab.size())
        return false;
    std::uint64_t last = 0;
    for (TermId id = 0; id < index.vocab.size(); ++id) {
        const WeightColumn* column = index.tf.find(id);
        const std::uint64_t* start = index.derived->starts.find(id);
        if (column == nullptr || start == nullptr || !column->coded() || column->docs().empty()) return false;
        const std::uint64_t key = first_use(column->docs()[0], index.derived->place(*start));
        if (id > 0 && key <= last) return false;
        last = key;
    }
    return true;
}

std::shared_ptr<PostingBlock> block_to_edit(const TermIndex& index) {
    // The columns share one family, which holds the block once, and so do the places and
    // index.derived itself; each column holds the family once. Any more holders of either are a
    // copy of the object (or of its columns) that still reads the block.
    const std::shared_ptr<PostingBlock>& block = index.derived->block;
    if (!block || block.use_count() != 3) return nullptr;
    const FamilyRef* family = nullptr;
    bool one_family = true;
    index.tf.for_each([&](TermId, const WeightColumn& column) {
        if (family == nullptr) family = &column.family();
        one_family = one_family && column.family().get() == family->get();
    });
    if (!one_family || family == nullptr || family->use_count() != index.tf.size() || (*family)->keeper != block)
        return nullptr;
    // A copy released on another thread read the block before it let go.
    std::atomic_thread_fence(std::memory_order_acquire);
    return block;
}

ColumnCorpus columns_with(const TermIndex& index, const FieldTokenBatch& added) {
    const TokenRows& tokens = added.fields.at(0);
    if (index.doc_count + tokens.size() > 0xFFFFFFFFull) throw std::length_error("a corpus holds at most 4294967295 documents");
    // Known terms keep their ids; new ones follow in order of first occurrence, which is the
    // order of the added documents' own vocabulary.
    Vocabulary vocabulary = index.vocab;
    std::vector<TermId> ids(added.vocabulary.size());
    for (TermId id = 0; id < ids.size(); ++id) ids[id] = vocabulary.intern(added.vocabulary.term(id));
    TokenRows rows;
    rows.ends = tokens.ends;
    rows.ids.reserve(tokens.ids.size());
    for (const TermId id : tokens.ids) rows.ids.push_back(ids[id]);
    CorpusStatistics fresh = compute_statistics(rows, vocabulary.size());

    CodedSource source;
    const std::size_t terms = vocabulary.size();
    source.docs.resize(terms);
    source.codes.resize(terms);
    source.place_starts.resize(terms, 0);
    source.lengths.resize(terms);
    source.rows = &*index.derived;
    for (TermId id = 0; id < index.vocab.size(); ++id) {
        const WeightColumn& column = *index.tf.find(id);
        source.docs[id] = column.docs();
        source.codes[id] = column.codes();
        source.place_starts[id] = *index.derived->starts.find(id);
    }
    for (TermId id = 0; id < terms; ++id) source.lengths[id] = source.docs[id].size() + fresh.df_counts[id];
    source.added = Postings(fresh.freq, fresh.freq.rows(), terms, true, static_cast<std::uint32_t>(index.doc_count));
    // Every code is used (a build makes none it does not use), and places make whole rows.
    source.codes_in_use = index.derived->counts.size();
    source.block = block_to_edit(index);
    source.max_count = source.added.max_count();
    for (const std::uint32_t count : index.derived->counts) source.max_count = std::max(source.max_count, count);
    // One-byte places bound rows to 256 entries, which decides as much as the largest row would.
    const std::uint64_t held = index.derived->places.size() / index.derived->width;
    std::uint32_t max_place = 0;
    if (index.derived->width != 1)
        for (std::uint64_t i = 0; i < held; ++i) max_place = std::max(max_place, index.derived->place(i));
    const std::size_t kept_rows = held == 0 ? 0 : index.derived->width == 1 ? 256 : max_place + 1;
    source.max_row = std::max<std::size_t>(source.added.max_row(), kept_rows);

    std::vector<std::uint32_t> dl;
    dl.reserve(index.dl.size() + fresh.dl.size());
    dl.insert(dl.end(), index.dl.begin(), index.dl.end());
    dl.insert(dl.end(), fresh.dl.begin(), fresh.dl.end());
    return {std::move(vocabulary), std::move(dl), std::move(source)};
}

ColumnCorpus columns_without(const TermIndex& index, std::span<const std::uint32_t> removed) {
    CodedSource source;
    source.rows = &*index.derived;
    source.new_doc.resize(index.doc_count);
    std::vector<std::uint32_t> dl;
    dl.reserve(index.doc_count - removed.size());
    for (std::size_t d = 0, r = 0; d < index.doc_count; ++d) {
        if (r < removed.size() && removed[r] == d) {
            source.new_doc[d] = kRemoved;
            ++r;
        } else {
            source.new_doc[d] = static_cast<std::uint32_t>(dl.size());
            dl.push_back(index.dl[d]);
        }
    }
    // Each term's postings left, where it is first used among them (terms are numbered again in
    // that order, as a build of the remaining documents numbers them), and the codes and places
    // still in use.
    const std::size_t old_terms = index.vocab.size();
    std::vector<std::uint64_t> left(old_terms, 0);
    std::vector<std::pair<std::uint64_t, TermId>> order;
    order.reserve(old_terms);
    std::vector<std::uint32_t> code_used(index.derived->counts.size(), 0);
    // One-byte places keep rows of at most 256 entries, and so do rows left after a removal: only
    // wider places need the largest one left, which decides their width.
    const bool wide = index.derived->width != 1;
    const std::uint32_t* new_doc = source.new_doc.data();
    std::uint32_t* used = code_used.data();
    std::uint32_t max_place = 0;
    for (TermId id = 0; id < old_terms; ++id) {
        const WeightColumn& column = *index.tf.find(id);
        const auto docs = column.docs();
        const auto codes = column.codes();
        const std::uint64_t first_place = *index.derived->starts.find(id);
        std::uint64_t kept = 0;
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const std::uint32_t doc = new_doc[docs[i]];
            if (doc == kRemoved) continue;
            if (kept++ == 0) order.emplace_back(first_use(doc, index.derived->place(first_place + i)), id);
            used[codes[i]] = 1;
            if (wide) max_place = std::max(max_place, index.derived->place(first_place + i));
        }
        left[id] = kept;
    }
    std::sort(order.begin(), order.end());
    for (std::size_t code = 0; code < code_used.size(); ++code) {
        if (!code_used[code]) continue;
        source.max_count = std::max(source.max_count, index.derived->counts[code]);
        ++source.codes_in_use;
    }
    source.block = block_to_edit(index);
    source.max_row = order.empty() ? 0 : wide ? max_place + 1 : 256;

    Vocabulary vocabulary;
    for (const auto& [key, id] : order) {
        vocabulary.intern(index.vocab.term(id));
        const WeightColumn& column = *index.tf.find(id);
        source.docs.push_back(column.docs());
        source.codes.push_back(column.codes());
        source.place_starts.push_back(*index.derived->starts.find(id));
        source.lengths.push_back(left[id]);
    }
    return {std::move(vocabulary), std::move(dl), std::move(source)};
}

}  // namespace lexoran::core
