/*
 * Turns whatever iterable the caller passed into a plain vector of 64-bit indices, before the
 * model is touched. Order, duplicates and negative numbers are kept as given; nothing here
 * compares them with the size of a model.
 */
#include "binding/CorpusEdits.hpp"

#include <string>

namespace lexoran::binding {

std::vector<std::int64_t> document_indices(py::handle indices) {
    // These are iterable too: bytes would yield their byte values as indices, and an empty str
    // would pass as an empty list.
    if (PyUnicode_Check(indices.ptr()) || PyBytes_Check(indices.ptr()) || PyByteArray_Check(indices.ptr()))
        throw py::type_error("indices must be an iterable of ints, not '" +
                             std::string(Py_TYPE(indices.ptr())->tp_name) + "'");
    const py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(indices.ptr()));
    if (!iterator) {
        PyErr_Clear();
        throw py::type_error("indices must be an iterable of ints, not '" +
                             std::string(Py_TYPE(indices.ptr())->tp_name) + "'");
    }
    std::vector<std::int64_t> out;
    while (true) {
        const py::object item = py::reinterpret_steal<py::object>(PyIter_Next(iterator.ptr()));
        if (!item) {
            // PyIter_Next returns null both at the end and on failure; only a pending error tells
            // them apart.
            if (PyErr_Occurred()) throw py::error_already_set();
            break;
        }
        // bool is an int to Python, but never meant as a document index.
        if (PyBool_Check(item.ptr()) || !PyIndex_Check(item.ptr()))
            throw py::type_error("document indices must be ints, not '" + std::string(Py_TYPE(item.ptr())->tp_name) +
                                 "'");
        // Accepts integer types other than int, such as NumPy's, through __index__.
        const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
        if (!index) throw py::error_already_set();
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        // Overflow is reported through the flag without a Python error: 2**63 sets it to 1.
        if (overflow != 0)
            throw py::index_error("document index " + py::str(index).cast<std::string>() + " is out of range");
        // -1 is also a valid result, so it counts as failure only with an error pending.
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        out.push_back(value);
    }
    return out;
}

}  // namespace lexoran::binding
