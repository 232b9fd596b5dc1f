#pragma once
#include <pybind11/pybind11.h>

#include <string>

// The one place where model and corpus files meet Python's open and pickle: every file is a
// plain pickle of one dict of built-in values.
namespace lexoran::binding::files::channel {

namespace py = pybind11;

// `filepath` holds the bytes of the path as the file system sees them (os.fsencode).

// The path as the str Python's open takes.
py::object path_object(const std::string& filepath);

// Writes `contents` (already fully converted, so a conversion failure never touches the file)
// into a new file that replaces the old one only once complete: a failed save leaves it intact.
void write(const std::string& filepath, const py::dict& contents);

// Reads the file and checks it (PlainPickleScan) before unpickling it: a pickle that is not plain
// data, is malformed or nests too deep raises pickle.UnpicklingError, an empty file EOFError.
// Closes the file, then returns the object as a dict (a non-dict goes through the built-in
// dict, e.g. a list of pairs).
py::dict read(const std::string& filepath);

// Looks a key up, raising KeyError for a missing one.
py::object get(const py::dict& contents, const char* key);

}  // namespace lexoran::binding::files::channel
