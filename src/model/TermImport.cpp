/*
 * Brings imported term-keyed members under the ids of one new vocabulary. That vocabulary starts
 * either from the kept old terms, which are renumbered, or from a file's vocabulary taken whole,
 * where members that name terms by file id pass through unchanged.
 */
#include "model/TermImport.hpp"

#include <stdexcept>

namespace lexoran::model {

TermImport::TermImport(const core::Vocabulary& old, const std::vector<std::uint8_t>& kept)
    : old_to_new_(old.size(), core::kNoTerm) {
    // `kept` may be shorter than the old vocabulary: ids past its end count as not kept, so an
    // empty `kept` drops every old term.
    for (core::TermId id = 0; id < old.size(); ++id)
        if (id < kept.size() && kept[id]) old_to_new_[id] = vocab_.intern(old.term(id));
}

TermImport::TermImport(core::Vocabulary&& file_vocabulary)
    : vocab_(std::move(file_vocabulary)), file_vocabulary_(true) {}

TermImport TermImport::for_members(LoadedMembers& loaded, const core::Vocabulary& old,
                                   const std::vector<std::uint8_t>& kept) {
    // Moves the vocabulary out but leaves the optional engaged, so call this once for each
    // `loaded`.
    if (loaded.file_vocabulary) return TermImport(std::move(*loaded.file_vocabulary));
    return TermImport(old, kept);
}

// File ids mean nothing in a vocabulary built by interning, where the same number can stand for
// another term.
void TermImport::require_file_vocabulary() const {
    if (!file_vocabulary_) throw std::logic_error("members named by file id need the file's vocabulary");
}

// Entry i of the result is the new id of the member's own term i.
std::vector<core::TermId> TermImport::intern(const core::Vocabulary& terms) {
    std::vector<core::TermId> ids(terms.size());
    for (core::TermId id = 0; id < terms.size(); ++id) ids[id] = vocab_.intern(terms.term(id));
    return ids;
}

core::DocTermMatrix TermImport::rows(core::DocTermRows&& rows) {
    if (rows.file_ids) {
        require_file_vocabulary();
        return std::move(rows.rows);
    }
    const std::vector<core::TermId> ids = intern(rows.terms);
    // Rows read in place from an index file keep their ids: only a real change copies them.
    bool same = true;
    // Stops at the first difference: ids 0, 2, 1 end the loop after id 1.
    for (core::TermId id = 0; id < ids.size() && same; ++id) same = ids[id] == id;
    if (!same) {
        // Unchecked rows are only ever taken whole, under the ids they were written with.
        if (rows.rows.unchecked()) throw std::logic_error("unchecked rows cannot be renumbered");
        rows.rows.remap(ids);
    }
    return std::move(rows.rows);
}

// remap works in place, so it runs on a copy and the kept member stays as it was.
core::DocTermMatrix remapped(const core::DocTermMatrix& rows, const std::vector<core::TermId>& old_to_new) {
    core::DocTermMatrix copy = rows;
    copy.remap(old_to_new);
    return copy;
}

}  // namespace lexoran::model
