#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/DocTermMatrix.hpp"
#include "core/TermTable.hpp"
#include "core/TermValues.hpp"
#include "core/Vocabulary.hpp"

namespace lexoran::model {

// The vocabulary of an object whose term-keyed members are being replaced: the terms of the
// members it keeps first, in their old order, then those of each imported member in turn. It
// is built aside, so that nothing of the object changes until the caller moves the results in.
class TermImport {
public:
    // `kept`: by old id, whether a member that stays holds the term.
    TermImport(const core::Vocabulary& old, const std::vector<std::uint8_t>& kept);

    // Old id -> new id for the kept terms (kNoTerm for the others).
    const std::vector<core::TermId>& old_to_new() const noexcept { return old_to_new_; }

    template <class T>
    core::TermTable<T> table(core::TermValues<T>&& values) {
        const std::vector<core::TermId> ids = intern(values.terms);
        core::TermTable<T> result;
        for (std::size_t i = 0; i < ids.size(); ++i) result.set(ids[i], std::move(values.values[i]));
        return result;
    }
    // Two tables over the terms of `values`: its values, and `aligned` (one per term, in the same
    // order).
    template <class T, class U>
    std::pair<core::TermTable<T>, core::TermTable<U>> tables(core::TermValues<T>&& values, std::vector<U>&& aligned) {
        const std::vector<core::TermId> ids = intern(values.terms);
        std::pair<core::TermTable<T>, core::TermTable<U>> result;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            result.first.set(ids[i], std::move(values.values[i]));
            result.second.set(ids[i], std::move(aligned[i]));
        }
        return result;
    }
    core::DocTermMatrix rows(core::DocTermRows&& rows);

    core::Vocabulary& vocabulary() noexcept { return vocab_; }

private:
    std::vector<core::TermId> intern(const core::Vocabulary& terms);

    core::Vocabulary vocab_;
    std::vector<core::TermId> old_to_new_;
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
