/*
 * Looks up values in sparse profiles and hands out shared column families, so that equal requests
 * get the same object. General families are kept by the addresses of their parts and the list
 * layout, uniform ones by the bits of their fill for one size at a time.
 */
#include "core/storage/ColumnFamily.hpp"

#include <algorithm>

namespace lexoran::core {

double SparseVector::at(std::size_t d) const noexcept {
    const auto it = std::lower_bound(docs.begin(), docs.end(), static_cast<std::uint32_t>(d));
    return it != docs.end() && *it == d ? values[static_cast<std::size_t>(it - docs.begin())] : fill;
}

Profile uniform_profile(std::size_t size, double fill) {
    auto profile = std::make_shared<SparseVector>();
    profile->size = size;
    profile->fill = fill;
    return profile;
}

std::size_t ColumnFamilies::KeyHash::operator()(const Key& key) const noexcept {
    const std::hash<const void*> hash;
    // The multipliers differ by field, so equal pointers in two fields do not cancel out under the
    // xor.
    return hash(key.base) ^ (hash(key.table) * 0x9E3779B97F4A7C15ull) ^ (hash(key.keeper) * 0xC2B2AE3D27D4EB4Full) ^
           (hash(key.layout.docs) * 0x165667B19E3779F9ull) ^ (hash(key.layout.weights) * 0x27D4EB2F165667C5ull) ^
           static_cast<std::size_t>(key.layout.shift);
}

const FamilyRef& ColumnFamilies::of(const Profile& base, const CodeTable& table,
                                    const std::shared_ptr<const void>& keeper, const ListLayout& layout) {
    // Columns of one build mostly ask for the same family as the one before.
    if (last_ != nullptr && (*last_)->base == base && (*last_)->table == table && (*last_)->keeper == keeper &&
        (*last_)->layout == layout)
        return *last_;
    auto [it, inserted] = made_.try_emplace(Key{base.get(), table.get(), keeper.get(), layout});
    if (inserted) it->second = make_family(base, table, keeper, layout);
    // Map elements stay put on rehash and none is erased from made_, so this pointer remains
    // valid.
    last_ = &it->second;
    return *last_;
}

const FamilyRef& ColumnFamilies::uniform(std::size_t size, double fill) {
    if (size != uniform_size_) {
        // This ends references handed out for the former size; a caller that needs a family longer
        // must copy the FamilyRef.
        uniform_.clear();
        uniform_size_ = size;
    }
    auto [it, inserted] = uniform_.try_emplace(std::bit_cast<std::uint64_t>(fill));
    if (inserted) it->second = make_family(uniform_profile(size, fill));
    return it->second;
}

}  // namespace lexoran::core
