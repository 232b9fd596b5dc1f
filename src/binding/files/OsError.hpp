#pragma once
#include <pybind11/pybind11.h>

namespace lexoran::binding::files {

namespace py = pybind11;

// Raises OSError for `error_number` (Python picks the subclass: FileNotFoundError,
// PermissionError, ...), naming `path` where one is given. Needs the interpreter lock.
[[noreturn]] void raise_os_error(int error_number, py::handle path = py::handle());

}  // namespace lexoran::binding::files
