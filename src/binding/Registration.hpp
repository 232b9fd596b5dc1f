#pragma once
#include <pybind11/pybind11.h>

namespace lexoran::binding {

namespace py = pybind11;

void register_errors(py::module_& module);
void register_base(py::module_& module);
void register_tfidf(py::module_& module);
void register_bm25(py::module_& module);
void register_bm11_bm15(py::module_& module);
void register_bm25l_bm25plus(py::module_& module);
void register_bm25t(py::module_& module);
void register_bm25f(py::module_& module);
void register_load_index(py::module_& module);
void register_containment(py::module_& module);

}  // namespace lexoran::binding
