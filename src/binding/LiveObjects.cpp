#include "binding/LiveObjects.hpp"

#include <string>

namespace lexoran::binding {

bool holds_native_object(py::handle object) {
    auto* instance = reinterpret_cast<py::detail::instance*>(object.ptr());
    for (const auto& held : py::detail::values_and_holders(instance))
        if (!held.holder_constructed()) return false;
    return true;
}

namespace {

std::string class_name(py::handle object) { return py::str(py::type::handle_of(object).attr("__name__")); }

}  // namespace

void raise_uninitialized(py::handle object) {
    const std::string name = class_name(object);
    throw py::type_error("this lexoran." + name + " object was never initialized (its __init__ did not run): make one with lexoran." +
                         name + "()");
}

namespace {

// `bound` is (the original method, the class, its name): pybind11 silently ignores __init__ and
// __setstate__ on an object that already holds its native object, so they go through this first.
PyObject* call_once(PyObject* bound, PyObject* positional, PyObject* keywords) {
    PyObject* original = PyTuple_GET_ITEM(bound, 0);
    PyObject* cls = PyTuple_GET_ITEM(bound, 1);
    if (PyTuple_GET_SIZE(positional) > 0) {
        PyObject* self = PyTuple_GET_ITEM(positional, 0);
        const int instance = PyObject_IsInstance(self, cls);
        if (instance < 0) return nullptr;
        if (instance == 1 && holds_native_object(self)) {
            PyErr_Format(PyExc_TypeError, "this lexoran.%s object is already initialized: %U cannot run on it again",
                         _PyType_Name(Py_TYPE(self)), PyTuple_GET_ITEM(bound, 2));
            return nullptr;
        }
    }
    return PyObject_Call(original, positional, keywords);
}

// A method table made per class, so that help() shows the original's own signature and docstring;
// it lives as long as the function made from it (a capsule in the function's `bound` tuple).
struct OnceMethod {
    PyMethodDef definition;
    std::string doc;
};

constexpr const char* kOnceMethods[] = {"__init__", "__setstate__"};

}  // namespace

void refuse_second_initialization(py::handle cls) {
    const py::dict own = cls.attr("__dict__");
    for (const char* name : kOnceMethods) {
        if (!own.contains(name)) continue;
        const py::object original = own[name];
        auto* once = new OnceMethod{{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_once)),
                                     METH_VARARGS | METH_KEYWORDS, nullptr},
                                    {}};
        const py::capsule owner(once, [](void* pointer) { delete static_cast<OnceMethod*>(pointer); });
        const py::object doc = py::getattr(original, "__doc__", py::none());
        if (!doc.is_none()) once->doc = py::str(doc).cast<std::string>();
        once->definition.ml_doc = once->doc.empty() ? nullptr : once->doc.c_str();
        const py::tuple bound = py::make_tuple(original, cls, py::str(name), owner);
        const py::object function = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&once->definition, bound.ptr(), nullptr));
        if (!function) throw py::error_already_set();
        const py::object method = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
        if (!method) throw py::error_already_set();
        py::setattr(cls, name, method);
    }
}

}  // namespace lexoran::binding
