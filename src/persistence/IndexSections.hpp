#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "persistence/IndexLayout.hpp"

// Every section an index file holds, declared once (docs/index-format.md): the writer lays each
// group out in the order declared here, and the reader finds and checks sections by the same
// entries, so that a name, a type or the moment of a check cannot differ between the two.
namespace lexoran::persistence::index_file {

// When a section's checksum is checked: as the file is opened, or, in a mapped file only, by the
// array's user on first use (so that opening costs nothing per posting).
enum class Checked : std::uint8_t { at_open, on_first_use };

struct SectionKind {
    std::string_view suffix;  // after the member's key ("tf" + ".docs")
    ElementType type;
    Checked checked = Checked::at_open;

    std::string name(const std::string& key) const { return key + std::string(suffix); }
    // Whether the reader checks it now: a read file is checked whole as it is read.
    bool checked_now(bool mapped) const noexcept { return !mapped || checked == Checked::at_open; }
};

// A group of sections under one key, and the index of each in its declaration.
template <class Which, std::size_t N>
struct SectionGroup {
    std::array<SectionKind, N> kinds;
    constexpr const SectionKind& operator[](Which which) const { return kinds[static_cast<std::size_t>(which)]; }
};

// The terms' bytes, one after another, and where each ends.
enum class VocabularySection : std::size_t { ends, bytes };
inline constexpr SectionGroup<VocabularySection, 2> kVocabularySections{{{
    {".ends", ElementType::u64},
    {".bytes", ElementType::u8},
}}};
inline constexpr std::string_view kVocabularyKey = "vocabulary";

// A member that is one array of u32 (BM25T's and the lengths' plain lists).
enum class ArraySection : std::size_t { values };
inline constexpr SectionGroup<ArraySection, 1> kArraySections{{{
    {"", ElementType::u32},
}}};

// Lists of u32: all values, and where each list ends.
enum class ListsSection : std::size_t { ends, values };
inline constexpr SectionGroup<ListsSection, 2> kListsSections{{{
    {".ends", ElementType::u64},
    {".values", ElementType::u32},
}}};

// A value per term: the terms' ids and their values.
enum class TableSection : std::size_t { terms, values };
inline constexpr SectionGroup<TableSection, 2> kTableSections{{{
    {".terms", ElementType::u32},
    {".values", ElementType::f64},
}}};

// Rows of (term id, count) pairs, and where each row ends.
enum class RowsSection : std::size_t { ends, entries };
inline constexpr SectionGroup<RowsSection, 2> kRowsSections{{{
    {".ends", ElementType::u64, Checked::on_first_use},
    {".entries", ElementType::u32, Checked::on_first_use},
}}};

// Rows kept as places in the weight columns (with a header member ".rows"): the count per row,
// and each posting's place in its row, u8 or (where rows are longer) u16.
enum class DerivedRowsSection : std::size_t { counts, places };
inline constexpr SectionGroup<DerivedRowsSection, 2> kDerivedRowsSections{{{
    {".counts", ElementType::u32},
    {".places", ElementType::u8, Checked::on_first_use},
}}};

// Weight columns: per term its id, length, profile, end in the lists, checksum and code table;
// the lists (documents, then plain or coded weights); the code tables; the profiles (shared
// sparse bases).
enum class ColumnSection : std::size_t {
    terms,
    sizes,
    profiles,
    ends,
    checksums,
    tables,
    docs,
    values,
    codes,
    table_ends,
    table_values,
    profile_sizes,
    profile_fills,
    profile_ends,
    profile_docs,
    profile_values,
};
inline constexpr SectionGroup<ColumnSection, 16> kColumnSections{{{
    {".terms", ElementType::u32},
    {".sizes", ElementType::u64},
    {".profiles", ElementType::u32},
    {".ends", ElementType::u64},
    {".checksums", ElementType::u64},
    {".tables", ElementType::u32},
    {".docs", ElementType::u32, Checked::on_first_use},
    {".values", ElementType::f64, Checked::on_first_use},
    {".codes", ElementType::u16, Checked::on_first_use},
    {".table_ends", ElementType::u64},
    {".table_values", ElementType::f64},
    {".profile_sizes", ElementType::u64},
    {".profile_fills", ElementType::f64},
    {".profile_ends", ElementType::u64},
    {".profile_docs", ElementType::u32},
    {".profile_values", ElementType::f64},
}}};

}  // namespace lexoran::persistence::index_file
