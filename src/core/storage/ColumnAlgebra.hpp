#pragma once
#include <map>
#include <utility>

#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// Elementwise arithmetic on weight columns of one size that stays sparse: profiles shared by
// many columns are combined once (memoised), and only the documents a column overrides are
// evaluated one by one.
class ColumnAlgebra {
public:
    // a[d] + b[d] for every d.
    WeightColumn add(const WeightColumn& a, const WeightColumn& b);

    // f(a[d]) for every d; one algebra object must always be used with the same f.
    template <class F>
    WeightColumn map(const WeightColumn& a, F&& f);

private:
    // The family of the result's profile, made once for each operand profile (or pair).
    template <class F>
    const FamilyRef& map_profile(const Profile& a, F&& f);
    const FamilyRef& add_profiles(const Profile& a, const Profile& b);

    struct Pair {
        Profile a, b;  // operands held so that their addresses stay unique keys
        FamilyRef result;
    };
    std::map<std::pair<const SparseVector*, const SparseVector*>, Pair> sums_;
    std::map<const SparseVector*, std::pair<Profile, FamilyRef>> maps_;
};

template <class F>
const FamilyRef& ColumnAlgebra::map_profile(const Profile& a, F&& f) {
    auto [it, inserted] = maps_.try_emplace(a.get());
    if (inserted) {
        auto result = std::make_shared<SparseVector>();
        result->size = a->size;
        result->fill = f(a->fill);
        for (std::size_t i = 0; i < a->docs.size(); ++i) {
            const double v = f(a->values[i]);
            if (!same_bits(v, result->fill)) {
                result->docs.push_back(a->docs[i]);
                result->values.push_back(v);
            }
        }
        it->second = {a, make_family(std::move(result))};
    }
    return it->second.second;
}

template <class F>
WeightColumn ColumnAlgebra::map(const WeightColumn& a, F&& f) {
    WeightColumn result(map_profile(a.base(), f));
    ProfileCursor target(*result.profile());
    const auto docs = a.docs();
    result.reserve(docs.size());
    // Documents the profile overrides but the column does not are covered by the new profile.
    for (std::size_t i = 0; i < docs.size(); ++i) result.push(docs[i], f(a.value(i)), target.at(docs[i]));
    result.finish();
    return result;
}

}  // namespace lexoran::core
