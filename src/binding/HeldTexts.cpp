/*
 * Gives native code direct views of the characters inside Python strings, without copying them. A
 * HeldTexts pairs these views with references to the strings they point into, so the views stay
 * valid as long as the object lives. Both builders first turn their argument into a list or tuple,
 * then add one text after the other and raise a TypeError naming the position of the first item
 * that is not a str.
 */
#include "binding/HeldTexts.hpp"

namespace lexoran::binding {

namespace {

std::string type_name(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// The items of an iterable (a list or tuple as it is), or TypeError naming `what`.
py::object sequence_of(py::handle source, const char* what, const char* expected) {
    // These are iterable as well, but would yield single characters, byte values or only the keys
    // of a dict.
    if (PyUnicode_Check(source.ptr()) || PyBytes_Check(source.ptr()) || PyByteArray_Check(source.ptr()) ||
        PyDict_Check(source.ptr()) || !py::isinstance<py::iterable>(source))
        throw py::type_error(std::string(what) + " must be " + expected + ", not '" + type_name(source) + "'");
    PyObject* items = PySequence_Fast(source.ptr(), "");
    if (items == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(items);
}

}  // namespace

bool HeldTexts::add(py::handle text) {
    PyObject* object = text.ptr();
    if (!PyUnicode_Check(object)) return false;
    // The width of a character depends on the string, so its kind is stored beside the address and
    // the length in characters.
    views.push_back({PyUnicode_DATA(object), static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)),
                     static_cast<int>(PyUnicode_KIND(object)), PyUnicode_IS_ASCII(object) != 0});
    owners.push_back(py::reinterpret_borrow<py::object>(text));
    return true;
}

namespace {

[[noreturn]] void refuse_text(py::handle text, const std::string& where) {
    throw py::type_error(where + " must be str, not '" + type_name(text) + "'");
}

}  // namespace

// Adds a view but no owner, so views and owners cannot be paired by index once a text was missing.
void HeldTexts::add_empty() { views.push_back({}); }

HeldTexts hold_texts(py::handle texts) {
    const py::object items = sequence_of(texts, "texts", "a str or an iterable of str");
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
    HeldTexts held;
    held.owners.reserve(static_cast<std::size_t>(count));
    held.views.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        const py::handle text = PySequence_Fast_GET_ITEM(items.ptr(), i);
        if (!held.add(text)) refuse_text(text, "texts[" + std::to_string(i) + "]");
    }
    return held;
}

HeldTexts hold_field_texts(py::handle documents, const std::vector<py::object>& fields) {
    const py::object items = sequence_of(documents, "documents", "an iterable of dict[str, str]");
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
    // All documents are checked before the first lookup, because PyDict_GetItemWithError needs a
    // real dict.
    for (Py_ssize_t d = 0; d < count; ++d) {
        const py::handle document = PySequence_Fast_GET_ITEM(items.ptr(), d);
        if (!PyDict_Check(document.ptr()))
            throw py::type_error("documents[" + std::to_string(d) + "] must be a dict, not '" + type_name(document) +
                                 "'");
    }
    HeldTexts held;
    held.views.reserve(static_cast<std::size_t>(count) * fields.size());
    // Field by field, then document by document: the text of field f in document d is views[f *
    // count + d]. With 3 documents, field 1 of document 2 is view 5.
    for (const py::object& field : fields)
        for (Py_ssize_t d = 0; d < count; ++d) {
            PyObject* value = PyDict_GetItemWithError(PySequence_Fast_GET_ITEM(items.ptr(), d), field.ptr());
            // Null without an error means the key is absent, which counts as an empty text and
            // keeps the positions regular. A key that is present with None is refused like any
            // other value that is not a str.
            if (value == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                held.add_empty();
                continue;
            }
            if (!held.add(value))
                refuse_text(value, "documents[" + std::to_string(d) + "][" + py::repr(field).cast<std::string>() + "]");
        }
    return held;
}

}  // namespace lexoran::binding
