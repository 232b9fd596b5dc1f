/*
 * Stores a dict as a pickle file and loads it back through Python's own pickle module and file
 * objects. Both directions run their work inside with_file, which closes the file on success and
 * on failure. Loading goes through an Unpickler subclass that rejects each global lookup. These
 * functions touch Python objects throughout, so the caller must hold the GIL.
 */
#include "persistence/PickleChannel.hpp"

namespace lexoran::persistence::channel {

namespace {

// Closes the file while an error propagates; the original error wins over one from close.
template <class Body>
auto with_file(py::object file, Body&& body) {
    try {
        auto result = body(file);
        // Closing inside the try lets a failed final flush reach the caller as an error.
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

// An Unpickler whose find_class refuses everything: files hold plain data only, so a crafted
// pickle cannot import or call anything.
py::object restricted_unpickler(const py::module_& pickle) {
    const py::object unpickling_error = pickle.attr("UnpicklingError");
    const py::cpp_function refuse([unpickling_error](py::args args) -> py::object {
        std::string name = "?";
        // Module and name are the last two arguments, so counting from the end works with or
        // without a leading self: ("os", "system") gives "os.system".
        if (args.size() >= 2) name = py::str(args[args.size() - 2]).cast<std::string>() + "." + py::str(args[args.size() - 1]).cast<std::string>();
        PyErr_SetObject(unpickling_error.ptr(), py::str("global '" + name + "' is forbidden in lexoran files").ptr());
        throw py::error_already_set();
    });
    py::dict namespace_;
    namespace_["find_class"] = refuse;
    // Calling type(name, bases, namespace) builds the subclass at run time, with refuse overriding
    // find_class.
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "PlainDataUnpickler", py::make_tuple(pickle.attr("Unpickler")), namespace_);
}

}  // namespace

void write(const std::string& filepath, const py::dict& contents) {
    const py::module_ pickle = py::module_::import("pickle");
    const py::module_ builtins = py::module_::import("builtins");
    py::object file = builtins.attr("open")(py::str(filepath), py::str("wb"));
    with_file(file, [&](py::object& f) {
        pickle.attr("dump")(contents, f);
        // with_file stores the body's result in a variable, so the body can't return void.
        return 0;
    });
}

py::dict read(const std::string& filepath) {
    const py::module_ pickle = py::module_::import("pickle");
    const py::module_ builtins = py::module_::import("builtins");
    const py::object unpickler = restricted_unpickler(pickle);
    py::object file = builtins.attr("open")(py::str(filepath), py::str("rb"));
    const py::object loaded = with_file(file, [&](py::object& f) { return unpickler(f).attr("load")(); });
    // A dict is returned as it is; another value goes through dict(), which accepts key-value
    // pairs and raises for what it can't convert.
    if (PyDict_Check(loaded.ptr())) return py::reinterpret_borrow<py::dict>(loaded);
    return py::reinterpret_steal<py::dict>(
        py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyDict_Type))(loaded).release());
}

py::object get(const py::dict& contents, const char* key) {
    PyObject* value = PyObject_GetItem(contents.ptr(), py::str(key).ptr());
    // A missing key surfaces as Python's KeyError.
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

}  // namespace lexoran::persistence::channel
