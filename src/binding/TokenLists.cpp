/*
 * Turns term ids back into Python str: term_strings makes one str per term, and both list builders
 * index that table by id, so a word that occurs a thousand times shares one object.
 */
#include "binding/TokenLists.hpp"

namespace lexoran::binding {

std::vector<py::object> term_strings(const core::Vocabulary& vocabulary) {
    std::vector<py::object> terms;
    terms.reserve(vocabulary.size());
    for (core::TermId t = 0; t < vocabulary.size(); ++t) {
        const std::string_view term = vocabulary.term(t);
        PyObject* text = PyUnicode_DecodeUTF8(term.data(), static_cast<Py_ssize_t>(term.size()), "strict");
        if (text == nullptr) throw py::error_already_set();
        terms.push_back(py::reinterpret_steal<py::object>(text));
    }
    return terms;
}

py::list row_list(std::span<const core::TermId> row, const std::vector<py::object>& terms) {
    py::list out(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        PyObject* term = terms[row[i]].ptr();
        // PyList_SET_ITEM takes over a reference without adding one, while the table keeps its
        // own, so the list needs this increment.
        Py_INCREF(term);
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), term);
    }
    return out;
}

py::list rows_to_lists(const core::TokenRows& rows, const std::vector<py::object>& terms) {
    py::list out(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(r), row_list(rows.row(r), terms).release().ptr());
    return out;
}

}  // namespace lexoran::binding
