#pragma once
#include <pybind11/pybind11.h>

namespace lexoran::binding {

namespace py = pybind11;

// ImportError when the interpreter's Unicode version is not the one the module was built with.
void register_unicode_check(py::module_& module);
void register_errors(py::module_& module);
void register_base(py::module_& module);
void register_tfidf(py::module_& module);
void register_bm25(py::module_& module);
void register_bm11_bm15(py::module_& module);
void register_bm25l_bm25plus(py::module_& module);
void register_bm25t(py::module_& module);
void register_bm25f(py::module_& module);
void register_load_index(py::module_& module);
void register_attached_index_files(py::module_& module);
void register_containment(py::module_& module);
void register_text_layer_exports(py::module_& module);
// Module and class docstrings.
void register_docs(py::module_& module);

}  // namespace lexoran::binding
