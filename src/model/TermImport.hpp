#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/storage/DocTermMatrix.hpp"
#include "core/storage/TermTable.hpp"
#include "core/text/TermValues.hpp"
#include "core/text/Vocabulary.hpp"
#include "model/Snapshot.hpp"

namespace lexoran::model {

// The vocabulary of an object whose term-keyed members are being replaced: the terms of the
// members it keeps first, in their old order, then those of each imported member in turn. It
// is built aside, so that nothing of the object changes until the caller moves the results in.
class TermImport {
public:
    // `kept`: by old id, whether a member that stays holds the term.
    TermImport(const core::Vocabulary& old, const std::vector<std::uint8_t>& kept);
    // Every member replaced by those of an index file: its vocabulary is taken as it is, and
    // members that name their terms by file id keep them.
    explicit TermImport(core::Vocabulary&& file_vocabulary);
    // The file's vocabulary where `loaded` came from an index file, else as above.
    static TermImport for_members(LoadedMembers& loaded, const core::Vocabulary& old,
                                  const std::vector<std::uint8_t>& kept);

    // Old id -> new id for the kept terms (kNoTerm for the others).
    const std::vector<core::TermId>& old_to_new() const noexcept { return old_to_new_; }

    template <class T>
    core::TermTable<T> table(core::TermValues<T>&& values) {
        const std::vector<core::TermId> ids = ids_of(values);
        return make_table(ids, std::move(values.values));
    }
    // Two tables over the terms of `values`: its values, and `aligned` (one per term, in the same
    // order).
    template <class T, class U>
    std::pair<core::TermTable<T>, core::TermTable<U>> tables(core::TermValues<T>&& values, std::vector<U>&& aligned) {
        const std::vector<core::TermId> ids = ids_of(values);
        return {make_table(ids, std::move(values.values)), make_table(ids, std::move(aligned))};
    }
    core::DocTermMatrix rows(core::DocTermRows&& rows);

    core::Vocabulary& vocabulary() noexcept { return vocab_; }

private:
    std::vector<core::TermId> intern(const core::Vocabulary& terms);
    template <class T>
    std::vector<core::TermId> ids_of(core::TermValues<T>& values) {
        if (!values.file_ids) return intern(values.terms);
        require_file_vocabulary();
        return std::move(*values.file_ids);
    }
    void require_file_vocabulary() const;
    // Values under their ids; moved whole where the ids are 0, 1, 2, … (a file's tables usually).
    template <class T>
    static core::TermTable<T> make_table(const std::vector<core::TermId>& ids, std::vector<T>&& values) {
        bool every_id = true;
        for (std::size_t i = 0; i < ids.size() && every_id; ++i) every_id = ids[i] == i;
        if (every_id) return core::TermTable<T>::every_id(std::move(values));
        core::TermTable<T> table;
        table.reserve(ids.empty() ? 0 : ids.back() + 1);
        for (std::size_t i = 0; i < ids.size(); ++i) table.set(ids[i], std::move(values[i]));
        return table;
    }

    core::Vocabulary vocab_;
    std::vector<core::TermId> old_to_new_;
    bool file_vocabulary_ = false;
};

// A copy of a kept member under the new ids.
template <class T>
core::TermTable<T> remapped(const core::TermTable<T>& table, const std::vector<core::TermId>& old_to_new) {
    core::TermTable<T> result;
    table.for_each([&](core::TermId id, const T& value) { result.set(old_to_new[id], value); });
    return result;
}
core::DocTermMatrix remapped(const core::DocTermMatrix& rows, const std::vector<core::TermId>& old_to_new);

}  // namespace lexoran::model
