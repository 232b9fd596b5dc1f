#pragma once
#include <pybind11/pybind11.h>

// pybind11 reports an argument mismatch with the repr of every argument, which for a corpus runs
// to megabytes. Every function of the module is made to report it with short sketches of the
// arguments instead (never a repr of a large value) and a hint for the common mistakes.
namespace lexoran::binding {

namespace py = pybind11;

// For every function, method, constructor and property accessor of `module` and its classes.
// Call once every function is registered, before anything replaces a class's __init__.
void shorten_argument_errors(py::module_& module);

}  // namespace lexoran::binding
