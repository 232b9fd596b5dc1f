#pragma once
#include <pybind11/pybind11.h>

#include "model/Base.hpp"

namespace lexoran::binding {

namespace py = pybind11;

// Base.search and Base.score_matrix (NumPy results).
void register_search(py::class_<model::Base>& base);

}  // namespace lexoran::binding
