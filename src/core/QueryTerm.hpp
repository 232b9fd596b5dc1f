#pragma once
#include "core/WeightColumn.hpp"

namespace lexoran::core {

// One query token: its weight column and idf.
struct QueryTerm {
    const WeightColumn* column;
    double idf;
};

}  // namespace lexoran::core
