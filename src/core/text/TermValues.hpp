#pragma once
#include <optional>
#include <vector>

#include "core/storage/DerivedRows.hpp"
#include "core/storage/DocTermMatrix.hpp"
#include "core/text/Vocabulary.hpp"
#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// Term-keyed values with a vocabulary of their own, as they arrive from outside an object
// (attribute writes, model files) before they are interned into the object's vocabulary.
template <class T>
struct TermValues {
    Vocabulary terms;
    std::vector<T> values;  // by id of `terms`
    // Set instead of `terms` where the values come from an index file: the id of each value's term
    // in the file's vocabulary.
    std::optional<std::vector<TermId>> file_ids;
};

using TermDoubles = TermValues<double>;
using TermColumns = TermValues<WeightColumn>;

struct DocTermRows {
    Vocabulary terms;
    DocTermMatrix rows;
    // Set instead of `rows` where an index file keeps the rows as places (its starts still empty:
    // the places follow the file's tf columns in order).
    std::optional<DerivedRows> derived;
    // Whether the rows' ids are those of an index file's vocabulary (`terms` is then empty).
    bool file_ids = false;

    std::size_t row_count() const noexcept { return derived ? derived->rows : rows.rows(); }
};

}  // namespace lexoran::core
