#pragma once
// Token rows back as Python lists of str, one str object per term.
#include <pybind11/pybind11.h>

#include <vector>

#include "core/text/TokenBatch.hpp"

namespace lexoran::binding {

namespace py = pybind11;

// Every term of `vocabulary` (valid UTF-8) as a str, by id.
std::vector<py::object> term_strings(const core::Vocabulary& vocabulary);

py::list row_list(std::span<const core::TermId> row, const std::vector<py::object>& terms);
py::list rows_to_lists(const core::TokenRows& rows, const std::vector<py::object>& terms);

}  // namespace lexoran::binding
