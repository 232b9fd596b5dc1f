/*
 * Adds two weight columns by first adding their profiles, once per operand pair, and then
 * evaluating only the documents that at least one column lists. Both steps merge two ascending
 * document lists, and a side that does not list the current document supplies its profile or fill
 * value instead. The result's size comes from the first operand, so both must have the same size.
 */
#include "core/storage/ColumnAlgebra.hpp"

#include <algorithm>

namespace lexoran::core {

const FamilyRef& ColumnAlgebra::add_profiles(const Profile& a, const Profile& b) {
    auto [it, inserted] = sums_.try_emplace({a.get(), b.get()});
    if (inserted) {
        auto result = std::make_shared<SparseVector>();
        result->size = a->size;
        result->fill = a->fill + b->fill;
        std::size_t i = 0, j = 0;
        while (i < a->docs.size() || j < b->docs.size()) {
            // An exhausted list reads as the largest id, so the other list decides the minimum.
            const std::uint32_t da = i < a->docs.size() ? a->docs[i] : 0xFFFFFFFFu;
            const std::uint32_t db = j < b->docs.size() ? b->docs[j] : 0xFFFFFFFFu;
            const std::uint32_t doc = std::min(da, db);
            const double va = da == doc ? a->values[i++] : a->fill;
            const double vb = db == doc ? b->values[j++] : b->fill;
            const double v = va + vb;
            // With fills 1 and 2, a document at 0 and 3 sums to 3, the new fill, and stays
            // unlisted.
            if (!same_bits(v, result->fill)) {
                result->docs.push_back(doc);
                result->values.push_back(v);
            }
        }
        it->second = {a, b, make_family(std::move(result))};
    }
    return it->second.result;
}

WeightColumn ColumnAlgebra::add(const WeightColumn& a, const WeightColumn& b) {
    WeightColumn result(add_profiles(a.base(), b.base()));
    ProfileCursor base_a(*a.profile());
    ProfileCursor base_b(*b.profile());
    ProfileCursor target(*result.profile());
    const auto docs_a = a.docs();
    const auto docs_b = b.docs();
    result.reserve(std::max(docs_a.size(), docs_b.size()));
    std::size_t i = 0, j = 0;
    while (i < docs_a.size() || j < docs_b.size()) {
        const std::uint32_t da = i < docs_a.size() ? docs_a[i] : 0xFFFFFFFFu;
        const std::uint32_t db = j < docs_b.size() ? docs_b[j] : 0xFFFFFFFFu;
        const std::uint32_t doc = std::min(da, db);
        const double va = da == doc ? a.value(i++) : base_a.at(doc);
        const double vb = db == doc ? b.value(j++) : base_b.at(doc);
        result.push(doc, va + vb, target.at(doc));
    }
    result.finish();
    return result;
}

}  // namespace lexoran::core
