#pragma once
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "binding/ErrorNotes.hpp"

// What a lexoran file is, told on the failure path of a loader so that its error can name the
// file and the call that reads it. Nothing is unpickled but plain data (PickleChannel), and an
// index file's header is read, not the file.
namespace lexoran::binding::files {

namespace py = pybind11;

struct FileIdentity {
    // large_pickle: a pickle too large to read on a failure path.
    enum class Kind { unknown, index_file, model_file, corpus_file, large_pickle };
    Kind kind = Kind::unknown;
    // The class an index file holds, or every class whose model files have these keys.
    std::vector<std::string> classes;
};

// From a model or corpus file's contents (a dict of its members).
FileIdentity identify_contents(const py::dict& contents);
// From the file: its magic bytes and header, or (`read_pickle`) its contents when it is a pickle
// of at most kLargestIdentifiedPickle bytes. Unknown where the file cannot be read or told.
FileIdentity identify_file(const std::string& filepath, bool read_pickle);

inline constexpr std::size_t kLargestIdentifiedPickle = std::size_t{64} << 20;

// What the loader expected: a model file of `class_name`, a corpus file, or an index file of
// `class_name` (empty: of any class).
enum class Expected { model_file, corpus_file, index_file };

// A sentence naming what the file is and which call reads it, or "" when it is what the loader
// expected (so the error is about the file's contents) or cannot be told.
std::string wrong_file_note(const FileIdentity& found, Expected expected, const std::string& class_name);

// Runs `body`; when it fails, adds note() to its exception. note() runs only then, and must not
// throw.
template <class Note, class Body>
auto noting_file(Note&& note, Body&& body) {
    try {
        return body();
    } catch (py::error_already_set& error) {
        add_note(error, note());
        throw;
    } catch (const py::cast_error& error) {  // RuntimeError, as pybind11 translates it
        raise_with_note(PyExc_RuntimeError, error.what(), note());
    } catch (const std::invalid_argument& error) {  // model::FileError included: ValueError
        raise_with_note(PyExc_ValueError, error.what(), note());
    }
}

}  // namespace lexoran::binding::files
