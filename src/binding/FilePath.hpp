#pragma once
// File path arguments: a str, bytes, bytearray or any os.PathLike (pathlib.Path), held as the
// bytes the file system sees. Signatures still show `str`.
#include <pybind11/pybind11.h>

#include <string>

namespace lexoran::binding {

struct FilePath {
    std::string bytes;
    operator const std::string&() const { return bytes; }
};

}  // namespace lexoran::binding

namespace pybind11::detail {

template <>
struct type_caster<lexoran::binding::FilePath> {
    PYBIND11_TYPE_CASTER(lexoran::binding::FilePath, const_name("str"));

    bool load(handle source, bool) {
        if (PyByteArray_Check(source.ptr())) {
            value.bytes.assign(PyByteArray_AS_STRING(source.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(source.ptr())));
            return true;
        }
        if (!PyUnicode_Check(source.ptr()) && !PyBytes_Check(source.ptr()) &&
            !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(source.ptr())), "__fspath__"))
            return false;
        // os.fspath, then os.fsencode: str paths that came from undecodable names round-trip.
        // An error raised by __fspath__ itself reaches the caller.
        const object path = reinterpret_steal<object>(PyOS_FSPath(source.ptr()));
        if (!path) throw error_already_set();
        object encoded;
        if (PyUnicode_Check(path.ptr())) {
            encoded = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
            if (!encoded) throw error_already_set();
        } else {
            encoded = path;
        }
        value.bytes.assign(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
        return true;
    }
};

}  // namespace pybind11::detail
