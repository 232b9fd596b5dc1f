#pragma once
#include <pybind11/pybind11.h>

#include "core/text/TokenBatch.hpp"

namespace lexoran::binding {

namespace py = pybind11;

// list[list[str]] (any sequences but str/bytes; tokens str, bytes or bytearray) into rows of
// ids against `vocabulary`. False, with no Python error set, when the value does not fit.
bool load_rows(py::handle source, core::Vocabulary& vocabulary, core::TokenRows& rows);

// A list[str] (tokens as above) kept as a list or tuple of valid items; the items are turned
// into str only where they are used.
struct TextList {
    py::object items;  // a list or tuple
    std::size_t size() const { return static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items.ptr())); }
    py::handle at(std::size_t i) const { return PySequence_Fast_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i)); }
};
bool load_text_list(py::handle source, TextList& texts);

// A list[dict[str, str]] kept the same way.
struct FieldDocumentList {
    py::object items;
    std::size_t size() const { return static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items.ptr())); }
    py::handle at(std::size_t i) const { return PySequence_Fast_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i)); }
};
bool load_field_documents(py::handle source, FieldDocumentList& documents);

// A text as an exact str: str objects are shared (they are immutable), bytes decoded strictly.
py::object text_to_str(py::handle text);
// A fresh dict with every key and value as an exact str.
py::dict field_document_copy(py::handle document);

}  // namespace lexoran::binding
