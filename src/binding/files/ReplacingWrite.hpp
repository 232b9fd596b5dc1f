#pragma once
#include <pybind11/pybind11.h>

#include <functional>

// Saving over a file without ever leaving it half written.
namespace lexoran::binding::files {

namespace py = pybind11;

// Opens a new file with the built-in open next to `path` (through a symbolic link: next to its
// target), lets `fill` write it, flushes and fsyncs it, gives it the mode of the file it replaces
// (a new file keeps what open gives it under the umask) and moves it over the target with
// os.replace. On any failure the new file is removed and an existing file is left as it was.
// Where open(path, "wb") would fail (missing or unwritable folder, read-only file, directory, a
// symbolic link loop, a name too long) the same OSError is raised, naming `path`, and nothing is
// created or replaced. `path` is a str; the temporary name keeps as much of the target's name as
// fits the folder's name limit in bytes, cut between characters.
void write_replacing(const py::object& path, const std::function<void(const py::object& file)>& fill);

}  // namespace lexoran::binding::files
