/*
 * Attaches the model's document count to a pending IndexError as a note on the same exception
 * object, whose type and message stay as they are. The error is lifted out of the interpreter,
 * compared with the known text, annotated and put back, also when writing the note fails.
 */
#include "binding/DocumentCountNote.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "binding/LiveObjects.hpp"
#include "binding/Locking.hpp"
#include "model/Base.hpp"

namespace lexoran::binding {

namespace {

constexpr std::string_view kTooMany = "Parameter 'n' exceeds the document length.";

// Subclasses of IndexError pass the first test too; the comparison of the whole text then decides.
bool is_too_many(PyObject* error) {
    if (!PyErr_GivenExceptionMatches(error, PyExc_IndexError)) return false;
    PyObject* text = PyObject_Str(error);
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
    const bool same = bytes != nullptr && std::string_view(bytes, static_cast<std::size_t>(size)) == kTooMany;
    if (bytes == nullptr) PyErr_Clear();
    Py_DECREF(text);
    return same;
}

std::string note_for(std::size_t documents) {
    // Zero gets its own wording, as a limit on n would not help there. Otherwise 1 gives "1
    // document" and 3 gives "3 documents".
    if (documents == 0)
        return "The model holds no documents: it was never built, or was built from an empty corpus. Build it with "
               "set_model(corpus), or read one with load_model(path), load_index(path) or lexoran.load_index(path).";
    return "The model holds " + std::to_string(documents) + (documents == 1 ? " document" : " documents") +
           ": n can be at most that.";
}

}  // namespace

void note_document_count(PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0 || !PyErr_ExceptionMatches(PyExc_IndexError)) return;
    // Hands over an owned reference and clears the indicator. PyErr_SetRaisedException takes that
    // reference back, so error needs no release of its own.
    PyObject* error = PyErr_GetRaisedException();
    try {
        const py::handle self = PyTuple_GET_ITEM(args, 0);
        if (is_too_many(error) && py::isinstance<model::Base>(self) && holds_native_object(self)) {
            const model::Base& model = self.cast<const model::Base&>();
            const std::size_t documents = read_locked(model, [&] { return model.doc_count(); });
            // add_note returns None as a new reference, released below; null means that it raised,
            // and the exception then stays without the note.
            PyObject* added = PyObject_CallMethod(error, "add_note", "s", note_for(documents).c_str());
            if (added == nullptr) PyErr_Clear();
            Py_XDECREF(added);
        }
    } catch (py::error_already_set&) {
    } catch (const std::exception&) {
    }
    PyErr_Clear();
    PyErr_SetRaisedException(error);
}

}  // namespace lexoran::binding
