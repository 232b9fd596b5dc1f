/*
 * Attaches notes through the exception's own add_note method; if that call fails, its error is
 * cleared and the exception goes on without the note.
 */
#include "binding/ErrorNotes.hpp"

namespace lexoran::binding {

void add_note(py::error_already_set& error, const std::string& note) {
    if (note.empty()) return;
    PyObject* added = PyObject_CallMethod(error.value().ptr(), "add_note", "s", note.c_str());
    if (added == nullptr) PyErr_Clear();
    Py_XDECREF(added);
}

void raise_with_note(PyObject* type, const char* what, const std::string& note) {
    PyErr_SetString(type, what);
    // Picks up the error just set, so the note is attached to a real exception object before it is
    // thrown.
    py::error_already_set error;
    add_note(error, note);
    throw error;
}

}  // namespace lexoran::binding
