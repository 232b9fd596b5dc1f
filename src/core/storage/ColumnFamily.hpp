#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/util/SharedRef.hpp"

namespace lexoran::core {

inline bool same_bits(double a, double b) noexcept {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A dense vector of `size` doubles held as a fill value plus the (document, value) pairs whose
// bits differ from it, ascending by document.
struct SparseVector {
    std::size_t size = 0;
    double fill = 0.0;
    std::vector<std::uint32_t> docs;
    std::vector<double> values;

    double at(std::size_t d) const noexcept;
};

using Profile = std::shared_ptr<const SparseVector>;
Profile uniform_profile(std::size_t size, double fill);

// The distinct weights that coded columns list as 2-byte codes.
using CodeTable = std::shared_ptr<const std::vector<double>>;

// Where the weights of columns whose lists lie in their family's keeper are, so that a column
// keeps no pointer to them: the weight of the posting at docs[i] is weights[i + shift], counted
// in weights (doubles or codes).
struct ListLayout {
    const std::uint32_t* docs = nullptr;
    const void* weights = nullptr;
    std::ptrdiff_t shift = 0;

    bool operator==(const ListLayout&) const = default;
};

// What the columns of one build or one file share, held once for all of them: the profile of the
// weights they do not list, the table their codes point into (none for columns of doubles), what
// keeps alive the lists of those that do not own theirs (a block made for many columns, or a
// file), and where in it their weights lie.
struct ColumnFamily : RefCounted {
    ColumnFamily(Profile base_, CodeTable table_, std::shared_ptr<const void> keeper_, ListLayout layout_)
        : base(std::move(base_)), table(std::move(table_)), keeper(std::move(keeper_)), layout(layout_) {}

    const Profile base;
    const CodeTable table;
    const std::shared_ptr<const void> keeper;
    const ListLayout layout;
};
using FamilyRef = SharedRef<const ColumnFamily>;

inline FamilyRef make_family(Profile base, CodeTable table = nullptr, std::shared_ptr<const void> keeper = nullptr,
                             ListLayout layout = {}) {
    return FamilyRef(new ColumnFamily(std::move(base), std::move(table), std::move(keeper), layout));
}

// Hands out one family for each distinct (profile, table, keeper) asked for, so that columns made
// one by one still share theirs (the family holds its three, so their addresses stay unique).
class ColumnFamilies {
public:
    const FamilyRef& of(const Profile& base, const CodeTable& table = nullptr,
                        const std::shared_ptr<const void>& keeper = nullptr, const ListLayout& layout = {});
    // The family of a uniform profile of `size` documents at `fill` (compared by its bits).
    const FamilyRef& uniform(std::size_t size, double fill);

private:
    struct Key {
        const void* base;
        const void* table;
        const void* keeper;
        ListLayout layout;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    std::unordered_map<Key, FamilyRef, KeyHash> made_;
    std::unordered_map<std::uint64_t, FamilyRef> uniform_;  // by fill bits, for uniform_size_
    std::size_t uniform_size_ = 0;
    const FamilyRef* last_ = nullptr;
};

}  // namespace lexoran::core
