/*
 * Gives each distinct document length a class number, then expands per-class values into a sparse
 * per-document vector. The most common value becomes the fill, so only documents that differ from
 * it are stored.
 */
#include "core/build/LengthClasses.hpp"

#include <unordered_map>

namespace lexoran::core {

LengthClasses::LengthClasses(std::span<const std::uint32_t> lengths) {
    class_of_.resize(lengths.size());
    std::unordered_map<std::uint32_t, std::uint32_t> index;
    for (std::size_t d = 0; d < lengths.size(); ++d) {
        // The candidate number is used only for a new length: lengths 5, 3, 5 give classes 0, 1, 0
        // and document counts 2 and 1.
        const auto [it, inserted] = index.try_emplace(lengths[d], static_cast<std::uint32_t>(lengths_.size()));
        if (inserted) {
            lengths_.push_back(lengths[d]);
            docs_in_class_.push_back(0);
        }
        ++docs_in_class_[it->second];
        class_of_[d] = it->second;
    }
}

Profile LengthClasses::profile(std::span<const double> value_by_class) const {
    auto result = std::make_shared<SparseVector>();
    result->size = class_of_.size();
    if (lengths_.empty()) return result;
    // Tallied by bit pattern, so classes with identical values pool their documents, while 0.0 and
    // -0.0 stay distinct.
    std::unordered_map<std::uint64_t, std::uint64_t> docs_by_bits;
    for (std::size_t c = 0; c < lengths_.size(); ++c)
        docs_by_bits[std::bit_cast<std::uint64_t>(value_by_class[c])] += docs_in_class_[c];
    std::uint64_t best = 0, best_docs = 0;
    for (const auto& [bits, count] : docs_by_bits)
        if (count > best_docs) best = bits, best_docs = count;
    result->fill = std::bit_cast<double>(best);
    // With a single pattern the fill already covers every document, so the scan is skipped.
    if (docs_by_bits.size() > 1) {
        for (std::size_t d = 0; d < class_of_.size(); ++d) {
            const double v = value_by_class[class_of_[d]];
            if (!same_bits(v, result->fill)) {
                result->docs.push_back(static_cast<std::uint32_t>(d));
                result->values.push_back(v);
            }
        }
    }
    return result;
}

}  // namespace lexoran::core
