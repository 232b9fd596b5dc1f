#include "binding/files/PickleChannel.hpp"

#include <algorithm>

#include "persistence/PlainPickleScan.hpp"
#include "binding/files/ReplacingWrite.hpp"

namespace lexoran::binding::files::channel {

namespace {

constexpr std::size_t kFirstRead = std::size_t{1} << 16;

// Paths travel as the bytes the file system sees; back in Python they decode as os.fsdecode does.

[[noreturn]] void raise_unpickling_error(const py::module_& pickle, const std::string& message) {
    PyErr_SetString(pickle.attr("UnpicklingError").ptr(), message.c_str());
    throw py::error_already_set();
}

// Closes the file while an error propagates; the original error wins over one from close.
template <class Body>
auto with_file(py::object file, Body&& body) {
    try {
        auto result = body(file);
        file.attr("close")();
        return result;
    } catch (...) {
        try {
            file.attr("close")();
        } catch (py::error_already_set&) {
        }
        throw;
    }
}

// A bytes object of `size` bytes keeping the first bytes of `buffer` (which nobody else holds).
void resize(py::object& buffer, std::size_t size) {
    PyObject* raw = buffer.release().ptr();
    if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(size)) != 0) throw py::error_already_set();
    buffer = py::reinterpret_steal<py::object>(raw);
}

// Reads into buffer[used:] with the file's readinto; returns the count, 0 at the end.
std::size_t read_into(const py::object& file, py::object& buffer, std::size_t used) {
    const std::size_t room = static_cast<std::size_t>(PyBytes_GET_SIZE(buffer.ptr())) - used;
    const py::object view = py::reinterpret_steal<py::object>(
        PyMemoryView_FromMemory(PyBytes_AS_STRING(buffer.ptr()) + used, static_cast<Py_ssize_t>(room), PyBUF_WRITE));
    if (!view) throw py::error_already_set();
    // Released whatever happens: the memory moves when the buffer grows.
    py::object count;
    try {
        count = file.attr("readinto")(view);
    } catch (...) {
        view.attr("release")();
        throw;
    }
    view.attr("release")();
    const std::size_t read = count.cast<std::size_t>();
    if (read > room) throw std::runtime_error("readinto reported more bytes than it was given room for");
    return read;
}

// The file's size where it has one, 0 otherwise (a pipe, a device).
std::size_t size_hint(const py::object& file) {
    try {
        const py::object status = py::module_::import("os").attr("fstat")(file.attr("fileno")());
        return status.attr("st_size").cast<std::size_t>();
    } catch (py::error_already_set&) {
        return 0;
    }
}

// Reads the pickle through its STOP into a bytes object, checking it while it arrives: a hostile
// or broken file is refused at its first bad instruction, before anything is unpickled. The
// reads grow with what has arrived (up to the file's size), so that rescanning an unfinished
// instruction stays linear overall; the bytes are read straight into the object that the
// unpickler reads.
py::object read_checked(const py::module_& pickle, const py::object& file) {
    const std::size_t expected = size_hint(file);
    std::size_t capacity = kFirstRead;
    if (expected != 0) capacity = std::min(capacity, expected + 1);  // + 1 to see the end in one read
    py::object buffer = py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity)));
    if (!buffer) throw py::error_already_set();
    persistence::PlainPickleScan scan;
    std::size_t used = 0;
    try {
        while (true) {
            if (used == capacity) {
                capacity *= 2;
                if (expected >= used) capacity = std::min(capacity, expected + 1);
                resize(buffer, capacity);
            }
            const std::size_t read = read_into(file, buffer, used);
            if (read == 0 && used == 0) {
                PyErr_SetString(PyExc_EOFError, "Ran out of input");
                throw py::error_already_set();
            }
            used += read;
            const std::string_view data(PyBytes_AS_STRING(buffer.ptr()), used);
            if (const std::optional<std::size_t> end = scan.advance(data, read == 0)) {
                resize(buffer, *end);
                return buffer;
            }
        }
    } catch (const persistence::PlainPickleError& error) {
        raise_unpickling_error(pickle, error.what());
    }
}

// An Unpickler whose find_class refuses everything: a second guard behind the scan, which
// already refuses every instruction that names a global.
py::object restricted_unpickler(const py::module_& pickle) {
    const py::object unpickling_error = pickle.attr("UnpicklingError");
    const py::cpp_function refuse([unpickling_error](py::args args) -> py::object {
        std::string name = "?";
        if (args.size() >= 2) name = py::str(args[args.size() - 2]).cast<std::string>() + "." + py::str(args[args.size() - 1]).cast<std::string>();
        PyErr_SetObject(unpickling_error.ptr(), py::str("global '" + name + "' is forbidden in lexoran files").ptr());
        throw py::error_already_set();
    });
    py::dict namespace_;
    namespace_["find_class"] = refuse;
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "PlainDataUnpickler", py::make_tuple(pickle.attr("Unpickler")), namespace_);
}

// Unpickles checked bytes. What can still fail is the content of an instruction (a number or
// an escape that does not parse, a str that does not decode): reported as UnpicklingError too,
// with the original error as its cause.
py::object unpickle(const py::module_& pickle, const py::object& data) {
    const py::object stream = py::module_::import("io").attr("BytesIO")(data);
    try {
        return restricted_unpickler(pickle)(stream).attr("load")();
    } catch (py::error_already_set& error) {
        if (error.matches(pickle.attr("UnpicklingError")) || error.matches(PyExc_MemoryError) ||
            !error.matches(PyExc_Exception))
            throw;
        const std::string message = std::string("malformed pickle: ") + Py_TYPE(error.value().ptr())->tp_name +
                                    ": " + py::str(error.value()).cast<std::string>();
        py::raise_from(error, pickle.attr("UnpicklingError").ptr(), message.c_str());
        throw py::error_already_set();
    }
}

}  // namespace

py::object path_object(const std::string& filepath) {
    PyObject* path = PyUnicode_DecodeFSDefaultAndSize(filepath.data(), static_cast<Py_ssize_t>(filepath.size()));
    if (path == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(path);
}

void write(const std::string& filepath, const py::dict& contents) {
    const py::module_ pickle = py::module_::import("pickle");
    write_replacing(path_object(filepath), [&](const py::object& file) { pickle.attr("dump")(contents, file); });
}

py::dict read(const std::string& filepath) {
    const py::module_ pickle = py::module_::import("pickle");
    const py::module_ builtins = py::module_::import("builtins");
    py::object file = builtins.attr("open")(path_object(filepath), py::str("rb"));
    const py::object data = with_file(file, [&](py::object& f) { return read_checked(pickle, f); });
    const py::object loaded = unpickle(pickle, data);
    if (PyDict_Check(loaded.ptr())) return py::reinterpret_borrow<py::dict>(loaded);
    return py::reinterpret_steal<py::dict>(
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(loaded).release());
}

py::object get(const py::dict& contents, const char* key) {
    PyObject* value = PyObject_GetItem(contents.ptr(), py::str(key).ptr());
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

}  // namespace lexoran::binding::files::channel
