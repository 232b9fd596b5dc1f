/*
 * Stores texts as a pickled dict with one key and reads them back, adding to a failed load a note
 * on what the file turned out to be.
 */
#include "binding/files/CorpusFile.hpp"

#include "binding/files/FileIdentity.hpp"
#include "binding/files/PickleChannel.hpp"

namespace lexoran::binding::files::corpus_file {

void save(const std::string& filepath, const py::list& texts) {
    py::dict contents;
    contents["corpus"] = texts;
    channel::write(filepath, contents);
}

py::object load(const std::string& filepath) {
    // Reading has failed when this note is made, so false keeps identify_file from unpickling the
    // file a second time.
    const py::dict contents = noting_file(
        [&] { return wrong_file_note(identify_file(filepath, false), Expected::corpus_file, ""); },
        [&] { return channel::read(filepath); });
    py::object stored = noting_file(
        [&] { return wrong_file_note(identify_contents(contents), Expected::corpus_file, ""); },
        [&] { return channel::get(contents, "corpus"); });
    if (PyList_Check(stored.ptr())) return stored;
    PyObject* list = PySequence_List(stored.ptr());
    if (list == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(list);
}

}  // namespace lexoran::binding::files::corpus_file
