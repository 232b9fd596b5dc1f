// Adding and removing documents: the object is built again from the counts it keeps, edited, so
// that it equals a fresh build of the edited corpus in every member.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/edit/ColumnCorpusEdits.hpp"
#include "model/Base.hpp"
#include "model/Messages.hpp"

namespace lexoran::model {

namespace {

// Ascending, distinct documents of a corpus of `count` documents, negative indices counting from
// the end (IndexError out of range, ValueError repeated).
std::vector<std::uint32_t> documents_at(const std::vector<std::int64_t>& indices, std::size_t count) {
    std::vector<std::uint32_t> docs;
    docs.reserve(indices.size());
    const auto n = static_cast<std::int64_t>(count);
    for (const std::int64_t index : indices) {
        // With 5 documents, -1 becomes 4 and -5 becomes 0, while -6 becomes -1 and is rejected
        // below. The message quotes the index as the caller gave it.
        const std::int64_t doc = index < 0 ? index + n : index;
        if (doc < 0 || doc >= n)
            throw std::out_of_range("document index " + std::to_string(index) + " is out of range for " +
                                    std::to_string(count) + " documents");
        docs.push_back(static_cast<std::uint32_t>(doc));
    }
    // Sorting brings repeats side by side for adjacent_find. Since indices are already resolved, 4
    // and -1 in a corpus of 5 count as the same document.
    std::sort(docs.begin(), docs.end());
    const auto repeated = std::adjacent_find(docs.begin(), docs.end());
    if (repeated != docs.end())
        throw std::invalid_argument("document index " + std::to_string(*repeated) + " is given more than once");
    return docs;
}

}  // namespace

// A single field is appended straight from the coded columns where the index allows it; otherwise
// the rows are copied out by corpus_fields and edited. Both ways end in rebuild.
void Base::add_documents(core::FieldTokenBatch added) {
    if (added.fields.size() == 1 && core::edits_from_columns(index_)) {
        rebuild(core::columns_with(index_, added));
        return;
    }
    const std::vector<core::DocTermMatrix> fields = corpus_fields();
    // A model that reports no fields accepts any number of them here.
    if (!fields.empty() && added.fields.size() != fields.size())
        throw std::invalid_argument("the documents have " + std::to_string(added.fields.size()) +
                                    " fields, the model " + std::to_string(fields.size()));
    // Field 0 sets the document count that every other field has to match, since a document spans
    // all fields.
    for (std::size_t f = 1; f < added.fields.size(); ++f)
        if (added.fields[f].size() != added.fields[0].size())
            throw std::invalid_argument(unequal_fields(f, added.fields[f].size(), added.fields[0].size()));
    rebuild(core::edited_corpus(index_.vocab, fields, {}, added));
}

void Base::remove_documents(const std::vector<std::int64_t>& indices) {
    // documents_at runs before rebuild on either route, so a bad index throws while the object is
    // still untouched.
    if (core::edits_from_columns(index_)) {
        rebuild(core::columns_without(index_, documents_at(indices, index_.doc_count)));
        return;
    }
    const std::vector<core::DocTermMatrix> fields = corpus_fields();
    // With no fields the count is 0, so any index given is out of range.
    const std::vector<std::uint32_t> removed = documents_at(indices, fields.empty() ? 0 : fields[0].rows());
    rebuild(core::edited_corpus(index_.vocab, fields, removed, core::FieldTokenBatch{}));
}

// built_from makes a separate object and may throw, and the checkpoint may still stop the edit;
// only then does replace_members, which is noexcept, change this one.
void Base::rebuild(core::CorpusSource corpus) {
    std::unique_ptr<Base> built = built_from(std::move(corpus));
    core::checkpoint(index_.work, 0);
    replace_members(std::move(*built));
}

std::vector<core::DocTermMatrix> Base::corpus_fields() const {
    std::vector<core::DocTermMatrix> fields;
    fields.push_back(freq());
    // freq and the document count can be set separately, so they may disagree; an edit refuses to
    // start from such a corpus.
    if (fields[0].rows() != index_.doc_count)
        throw std::invalid_argument(edit_size_mismatch("freq", fields[0].rows(), index_.doc_count));
    return fields;
}

// Reached by classes that do not override it: an edit then fails here, before any member is
// replaced.
std::unique_ptr<Base> Base::built_from(core::CorpusSource) const {
    throw std::logic_error("this object has no set_model to build documents with");
}

}  // namespace lexoran::model
