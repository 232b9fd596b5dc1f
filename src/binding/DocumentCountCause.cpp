/*
 * Takes the pending IndexError out of the interpreter, recognises it by its exact text, reads the
 * model's document count under its lock and chains a second IndexError as the cause. Whatever goes
 * wrong on the way is dropped, so the caller still sees the original error.
 */
#include "binding/DocumentCountCause.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "binding/LiveObjects.hpp"
#include "binding/Locking.hpp"
#include "model/Base.hpp"

namespace lexoran::binding {

namespace {

constexpr std::string_view kTooMany = "Parameter 'n' exceeds the document length.";

bool is_too_many(PyObject* error) {
    if (!PyErr_GivenExceptionMatches(error, PyExc_IndexError)) return false;
    // Building the text can run Python code and fail; such a failure counts as no match and its
    // error is cleared.
    PyObject* text = PyObject_Str(error);
    if (text == nullptr) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
    const bool same = bytes != nullptr && std::string_view(bytes, static_cast<std::size_t>(size)) == kTooMany;
    if (bytes == nullptr) PyErr_Clear();
    // Released only after the comparison, because bytes points into this string.
    Py_DECREF(text);
    return same;
}

std::string reason_for(std::size_t documents) {
    if (documents == 0)
        return "The model holds no documents: it was never built, or was built from an empty corpus. Build it with "
               "set_model(corpus), or read one with load_model(path), load_index(path) or lexoran.load_index(path).";
    return "The model holds " + std::to_string(documents) + (documents == 1 ? " document" : " documents") +
           ": n can be at most that.";
}

}  // namespace

void explain_document_count(PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0 || !PyErr_ExceptionMatches(PyExc_IndexError)) return;
    // Fetching the error clears the indicator, which the Python calls below need; restore() puts
    // it back at the end.
    py::error_already_set error;
    try {
        const py::handle self = PyTuple_GET_ITEM(args, 0);
        // The cheap text check comes first, and holds_native_object must come before the cast,
        // which reads the native object.
        if (is_too_many(error.value().ptr()) && py::isinstance<model::Base>(self) && holds_native_object(self)) {
            const model::Base& model = self.cast<const model::Base&>();
            const std::size_t documents = read_locked(model, [&] { return model.doc_count(); });
            const py::object reason = py::reinterpret_borrow<py::object>(PyExc_IndexError)(reason_for(documents));
            // PyException_SetCause steals a reference, so inc_ref gives it one of its own while
            // reason releases the other.
            PyException_SetCause(error.value().ptr(), reason.inc_ref().ptr());
        }
    } catch (py::error_already_set&) {
    } catch (const std::exception&) {
    }
    PyErr_Clear();
    error.restore();
}

}  // namespace lexoran::binding
