// Adding and removing documents from the coded columns themselves: where they list every posting
// with its place in its row, the edited corpus's postings are copied out in the order a build
// makes them, and the build goes on from there. Rows are never made, and nothing is transposed.
#include <algorithm>
#include <stdexcept>

#include "core/Statistics.hpp"
#include "model/Base.hpp"

namespace lexoran::model {

namespace {

// A term's first posting as one key: its document, then its place in that document's row. A build
// numbers terms in this order.
std::uint64_t first_use(std::uint32_t doc, std::uint32_t place) noexcept { return (std::uint64_t{doc} << 32) | place; }

constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;

}  // namespace

bool Base::edits_from_columns() const {
    if (!derived_ || !derived_->whole || derived_->rows != doc_count_ || dl_.size() != doc_count_) return false;
    if (tf_.size() != vocab_.size() || df_.size() != vocab_.size() || derived_->starts.size() != vocab_.size())
        return false;
    std::uint64_t last = 0;
    for (TermId id = 0; id < vocab_.size(); ++id) {
        const core::WeightColumn* column = tf_.find(id);
        const std::uint64_t* start = derived_->starts.find(id);
        if (column == nullptr || start == nullptr || !column->coded() || column->docs().empty()) return false;
        const std::uint64_t key = first_use(column->docs()[0], derived_->place(*start));
        if (id > 0 && key <= last) return false;
        last = key;
    }
    return true;
}

core::PostingsCorpus Base::postings_with(const core::FieldTokenBatch& added) const {
    const core::TokenRows& tokens = added.fields.at(0);
    if (doc_count_ + tokens.size() > 0xFFFFFFFFull) throw std::length_error("a corpus holds at most 4294967295 documents");
    // Known terms keep their ids; new ones follow in order of first occurrence, which is the
    // order of the added documents' own vocabulary.
    core::Vocabulary vocabulary = vocab_;
    std::vector<TermId> ids(added.vocabulary.size());
    for (TermId id = 0; id < ids.size(); ++id) ids[id] = vocabulary.intern(added.vocabulary.term(id));
    core::TokenRows rows;
    rows.ends = tokens.ends;
    rows.ids.reserve(tokens.ids.size());
    for (const TermId id : tokens.ids) rows.ids.push_back(ids[id]);
    const core::CorpusStatistics fresh = core::compute_statistics(rows, vocabulary.size());

    const std::size_t old_terms = vocab_.size();
    const std::size_t terms = vocabulary.size();
    std::vector<std::uint64_t> starts(terms + 1, 0);
    for (TermId id = 0; id < terms; ++id)
        starts[id + 1] = starts[id] + (id < old_terms ? tf_.find(id)->docs().size() : 0) + fresh.df_counts[id];
    std::vector<std::uint32_t> docs(starts[terms]), counts(starts[terms]), ranks(starts[terms]);
    std::vector<std::uint64_t> cursor(starts.begin(), starts.end() - 1);
    std::uint32_t max_count = 0;
    std::size_t max_row = 0;
    for (TermId id = 0; id < old_terms; ++id) {
        const core::WeightColumn& column = *tf_.find(id);
        const auto column_docs = column.docs();
        const auto codes = column.codes();
        const std::uint64_t first_place = *derived_->starts.find(id);
        std::uint64_t& at = cursor[id];
        for (std::size_t i = 0; i < column_docs.size(); ++i, ++at) {
            docs[at] = column_docs[i];
            counts[at] = derived_->counts[codes[i]];
            ranks[at] = derived_->place(first_place + i);
            max_count = std::max(max_count, counts[at]);
            // Places make whole rows: a row's largest place is one less than its size.
            max_row = std::max<std::size_t>(max_row, ranks[at] + 1);
        }
    }
    for (std::size_t d = 0; d < fresh.freq.rows(); ++d) {
        const auto row = fresh.freq.row(d);
        max_row = std::max(max_row, row.size());
        for (std::size_t j = 0; j < row.size(); ++j) {
            const std::uint64_t at = cursor[row[j].term]++;
            docs[at] = static_cast<std::uint32_t>(doc_count_ + d);
            counts[at] = row[j].count;
            ranks[at] = static_cast<std::uint32_t>(j);
            max_count = std::max(max_count, row[j].count);
        }
    }
    std::vector<std::uint32_t> dl;
    dl.reserve(dl_.size() + fresh.dl.size());
    dl.insert(dl.end(), dl_.begin(), dl_.end());
    dl.insert(dl.end(), fresh.dl.begin(), fresh.dl.end());
    return {std::move(vocabulary),
            core::Postings(std::move(starts), std::move(docs), std::move(counts), std::move(ranks), max_count, max_row),
            std::move(dl)};
}

core::PostingsCorpus Base::postings_without(std::span<const std::uint32_t> removed) const {
    std::vector<std::uint32_t> new_id(doc_count_);
    std::vector<std::uint32_t> dl;
    dl.reserve(doc_count_ - removed.size());
    for (std::size_t d = 0, r = 0; d < doc_count_; ++d) {
        if (r < removed.size() && removed[r] == d) {
            new_id[d] = kRemoved;
            ++r;
        } else {
            new_id[d] = static_cast<std::uint32_t>(dl.size());
            dl.push_back(dl_[d]);
        }
    }
    // Each term's postings left, and where it is first used among them: terms are numbered again
    // in that order, as a build of the remaining documents numbers them.
    const std::size_t old_terms = vocab_.size();
    std::vector<std::uint64_t> left(old_terms, 0);
    std::vector<std::pair<std::uint64_t, TermId>> order;
    order.reserve(old_terms);
    for (TermId id = 0; id < old_terms; ++id) {
        const auto column_docs = tf_.find(id)->docs();
        const std::uint64_t first_place = *derived_->starts.find(id);
        for (std::size_t i = 0; i < column_docs.size(); ++i) {
            const std::uint32_t doc = new_id[column_docs[i]];
            if (doc == kRemoved) continue;
            if (left[id]++ == 0) order.emplace_back(first_use(doc, derived_->place(first_place + i)), id);
        }
    }
    std::sort(order.begin(), order.end());

    core::Vocabulary vocabulary;
    std::vector<std::uint64_t> starts(order.size() + 1, 0);
    for (std::size_t t = 0; t < order.size(); ++t) {
        vocabulary.intern(vocab_.term(order[t].second));
        starts[t + 1] = starts[t] + left[order[t].second];
    }
    std::vector<std::uint32_t> docs(starts.back()), counts(starts.back()), ranks(starts.back());
    std::uint32_t max_count = 0;
    std::size_t max_row = 0;
    std::uint64_t at = 0;
    for (const auto& [key, id] : order) {
        const core::WeightColumn& column = *tf_.find(id);
        const auto column_docs = column.docs();
        const auto codes = column.codes();
        const std::uint64_t first_place = *derived_->starts.find(id);
        for (std::size_t i = 0; i < column_docs.size(); ++i) {
            const std::uint32_t doc = new_id[column_docs[i]];
            if (doc == kRemoved) continue;
            docs[at] = doc;
            counts[at] = derived_->counts[codes[i]];
            ranks[at] = derived_->place(first_place + i);
            max_count = std::max(max_count, counts[at]);
            max_row = std::max<std::size_t>(max_row, ranks[at] + 1);
            ++at;
        }
    }
    return {std::move(vocabulary),
            core::Postings(std::move(starts), std::move(docs), std::move(counts), std::move(ranks), max_count, max_row),
            std::move(dl)};
}

}  // namespace lexoran::model
