#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/storage/DerivedRows.hpp"
#include "core/storage/DocTermMatrix.hpp"
#include "core/storage/TermTable.hpp"
#include "core/text/TermValues.hpp"
#include "core/text/Vocabulary.hpp"
#include "core/storage/WeightColumn.hpp"

// A model as its files see it, in plain C++: the members under their file keys, viewed in place
// for saving, owned once converted for loading. The persistence layer turns these into file
// contents and back; the model checks and assigns them.
namespace lexoran::model {

// Term-keyed members carry the vocabulary their ids belong to.
template <class T>
struct TermTableView {
    const core::TermTable<T>* table;
    const core::Vocabulary* vocabulary;
};
struct DocTermView {
    const core::DocTermMatrix* rows;
    const core::Vocabulary* vocabulary;
};
// freq's rows where a build left them to be rebuilt from tf's columns (index files only).
struct DerivedRowsView {
    const core::DerivedRows* rows;
    const core::TermTable<core::WeightColumn>* tf;
    const core::Vocabulary* vocabulary;
};
struct FieldTermTablesView {
    const std::vector<core::TermTable<double>>* tables;
    const core::Vocabulary* vocabulary;
};
struct FieldDocTermView {
    const std::vector<core::DocTermMatrix>* fields;
    const core::Vocabulary* vocabulary;
};

using U32Lists = std::vector<std::vector<std::uint32_t>>;

using MemberView = std::variant<double, std::uint32_t, std::size_t, const std::vector<std::uint32_t>*,
                                const std::vector<double>*, const U32Lists*, TermTableView<double>,
                                TermTableView<core::WeightColumn>, DocTermView, DerivedRowsView, FieldTermTablesView,
                                FieldDocTermView>;

struct SnapshotEntry {
    const char* key;
    MemberView value;
};

// How much of an object a snapshot covers: what its model file holds, or every member it holds
// (index files).
enum class Extent { model_file, whole_object };

// Every member a model file holds, in the order the file lists them; empty for an object that
// saves nothing.
using Snapshot = std::vector<SnapshotEntry>;

// A member converted from a file, before the model takes it. The alternatives follow MemberView.
using MemberValue =
    std::variant<double, std::uint32_t, std::size_t, std::vector<std::uint32_t>, std::vector<double>, U32Lists,
                 core::TermDoubles, core::TermColumns, core::DocTermRows, std::vector<core::TermDoubles>,
                 std::vector<core::DocTermRows>>;

// What a model file must hold under a key: the index of the MemberValue alternative.
struct FileKey {
    const char* key;
    std::size_t kind;
};

template <class T>
constexpr std::size_t kind_of() {
    constexpr auto find = []<std::size_t... I>(std::index_sequence<I...>) {
        std::size_t found = 0;
        ((std::is_same_v<T, std::variant_alternative_t<I, MemberValue>> ? (found = I, true) : false) || ...);
        return found;
    };
    return find(std::make_index_sequence<std::variant_size_v<MemberValue>>{});
}

template <class T>
FileKey file_key(const char* key) {
    return {key, kind_of<T>()};
}

// The converted members of one file, taken by key.
class LoadedMembers {
public:
    // An index file's vocabulary, which its term-keyed members name by id (file_ids).
    std::optional<core::Vocabulary> file_vocabulary;

    void put(const char* key, MemberValue value) { members_.emplace_back(key, std::move(value)); }

    template <class T>
    T& at(std::string_view key) {
        for (auto& [name, value] : members_)
            if (name == key) return std::get<T>(value);
        throw std::logic_error("model file member '" + std::string(key) + "' was not read");
    }

private:
    std::vector<std::pair<std::string_view, MemberValue>> members_;
};

}  // namespace lexoran::model
