#pragma once
#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// One query token: its weight column and idf.
struct QueryTerm {
    const WeightColumn* column;
    double idf;
};

}  // namespace lexoran::core
