#pragma once
#include <pybind11/pybind11.h>

#include <string>

// Corpus files: a pickled {"corpus": [str, ...]}.
namespace lexoran::binding::files::corpus_file {

namespace py = pybind11;

void save(const std::string& filepath, const py::list& texts);
// The stored value as a list: the same object when it is one, else list(value).
// An error for a file of another kind carries a note naming it and its reader.
py::object load(const std::string& filepath);

}  // namespace lexoran::binding::files::corpus_file
