#pragma once
#include <pybind11/pybind11.h>

#include <string>

// Notes on exceptions (BaseException.add_note): what went wrong and what to call instead, added
// without changing the exception's type or message.
namespace lexoran::binding {

namespace py = pybind11;

// Adds `note` (where not empty) to the exception.
void add_note(py::error_already_set& error, const std::string& note);
// The Python exception `type(what)` with the note, as the C++ error would have been translated.
[[noreturn]] void raise_with_note(PyObject* type, const char* what, const std::string& note);

}  // namespace lexoran::binding
