#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// Groups documents by length: every per-document quantity that depends on the document only
// through its length is evaluated once per distinct length.
class LengthClasses {
public:
    explicit LengthClasses(std::span<const std::uint32_t> lengths);

    std::size_t classes() const noexcept { return lengths_.size(); }
    std::uint32_t length(std::size_t c) const noexcept { return lengths_[c]; }
    std::uint32_t class_of(std::uint32_t doc) const noexcept { return class_of_[doc]; }

    // The vector whose entry d is value_by_class[class_of(d)].
    Profile profile(std::span<const double> value_by_class) const;

private:
    std::vector<std::uint32_t> lengths_;
    std::vector<std::uint64_t> docs_in_class_;
    std::vector<std::uint32_t> class_of_;
};

}  // namespace lexoran::core
