#pragma once
// Texts read in place: each str's code units as CPython stores them, with a reference held for as
// long as the native scanner may read them (the interpreter lock released).
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "core/text/TextView.hpp"

namespace lexoran::binding {

namespace py = pybind11;

struct HeldTexts {
    std::vector<py::object> owners;
    std::vector<core::TextView> views;

    // Appends a str; false (nothing added) when `text` is not one.
    bool add(py::handle text);
    void add_empty();
};

// The texts of an iterable of str (a str alone is refused: it is one text, not many).
HeldTexts hold_texts(py::handle texts);

// The texts of documents (dicts of str) field by field: every document's first field, then every
// document's second, ...; a field a document lacks is an empty text.
HeldTexts hold_field_texts(py::handle documents, const std::vector<py::object>& fields);

}  // namespace lexoran::binding
