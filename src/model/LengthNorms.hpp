#pragma once
#include <vector>

#include "core/build/LengthClasses.hpp"

namespace lexoran::model {

// (L × b) / A + (1 − b) for every length class L, with A the average length.
inline std::vector<double> length_norms(const core::LengthClasses& classes, double b, double avgdl) {
    const double one_minus_b = 1.0 - b;
    std::vector<double> norms(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c)
        norms[c] = (static_cast<double>(classes.length(c)) * b) / avgdl + one_minus_b;
    return norms;
}

}  // namespace lexoran::model
