#pragma once
#include <cstdint>
#include <vector>

#include "core/ScoreKernel.hpp"

namespace lexoran::core {

struct Ranked {
    double score;
    std::uint32_t doc;
};

// The ranking order: higher score first, NaN after every number, ties (including -0.0 against
// 0.0) by ascending document index.
inline bool ranks_before(const Ranked& a, const Ranked& b) noexcept {
    const bool a_nan = a.score != a.score;
    const bool b_nan = b.score != b.score;
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.doc < b.doc;
}

// The first n documents of the kernel's last query in ranking order (n <= doc_count).
void select_top(const ScoreKernel& kernel, std::size_t n, std::vector<Ranked>& out);

}  // namespace lexoran::core
