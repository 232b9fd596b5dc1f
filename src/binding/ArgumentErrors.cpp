#include "binding/ArgumentErrors.hpp"

#include <string>
#include <string_view>

#include "binding/ArgumentMessage.hpp"
#include "binding/DocumentCountCause.hpp"

namespace lexoran::binding {

namespace {

using py::detail::function_record;

// pybind11's dispatcher (a protected member), which every function of this module calls through
// its method table.
struct Dispatcher : py::cpp_function {
    static PyObject* call(PyObject* capsule, PyObject* args, PyObject* kwargs) { return dispatcher(capsule, args, kwargs); }
    static PyCFunction pointer() { return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&cpp_function::dispatcher)); }
};

// For these a mismatch of the operand (two arguments, no keywords) is not an error: Python then
// tries the other operand, as for pybind11's own operators.
constexpr std::string_view kBinaryOperators[] = {"__eq__",  "__ne__",  "__lt__",  "__le__",  "__gt__",
                                                 "__ge__",  "__add__", "__sub__", "__mul__", "__truediv__",
                                                 "__and__", "__or__",  "__xor__"};

bool is_operand_mismatch(const function_record& record, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) != 2 || (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0)) return false;
    for (const std::string_view name : kBinaryOperators)
        if (name == record.name) return true;
    return false;
}

const function_record* record_in(PyObject* capsule) {
    return static_cast<const function_record*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
}

// Raises TypeError(message), chained to the error that was pending (as pybind11 chains it).
void raise_type_error(const std::string& message, PyObject* cause) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    PyObject* error = text == nullptr ? nullptr : PyObject_CallOneArg(PyExc_TypeError, text);
    Py_XDECREF(text);
    if (error == nullptr) {
        Py_XDECREF(cause);
        return;  // the failure to make it is the error now
    }
    if (cause != nullptr) {
        PyException_SetContext(error, Py_NewRef(cause));
        PyException_SetCause(error, cause);
    }
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
    Py_DECREF(error);
}

// The pending error, if any, as a new reference, cleared. (Not PyErr_GetRaisedException: the
// module must load on other interpreters far enough to refuse them with pybind11's message.)
PyObject* take_pending_error() {
    if (PyErr_Occurred() == nullptr) return nullptr;
    const py::error_already_set pending;
    return pending.value().inc_ref().ptr();
}

void raise_mismatch(const function_record& record, PyObject* args, PyObject* kwargs, PyObject* cause) {
    std::string message;
    try {
        message = incompatible_arguments(record, args, kwargs);
    } catch (const std::bad_alloc&) {
        Py_XDECREF(cause);
        PyErr_NoMemory();
        return;
    } catch (...) {
        PyErr_Clear();
        message = std::string(record.name) + "(): incompatible function arguments";
    }
    raise_type_error(message, cause);
}

// Runs in place of pybind11's dispatcher. Every guarded record is marked as an operator, so that
// a mismatch returns NotImplemented instead of building pybind11's message (which holds the repr
// of every argument); that result becomes the short message here. No other function of the
// module returns NotImplemented. A successful call costs two comparisons more.
PyObject* guarded_dispatch(PyObject* capsule, PyObject* args, PyObject* kwargs) {
    PyObject* result = Dispatcher::call(capsule, args, kwargs);
    if (result != nullptr && result != Py_NotImplemented) return result;
    // Nothing may leave a function that CPython calls as an exception.
    try {
        if (result == nullptr) {
            explain_document_count(args);
            return nullptr;
        }
        const function_record* record = record_in(capsule);
        if (record == nullptr || is_operand_mismatch(*record, args, kwargs)) return result;
        Py_DECREF(result);
        result = nullptr;
        raise_mismatch(*record, args, kwargs, take_pending_error());
    } catch (...) {
        Py_XDECREF(result);
        if (PyErr_Occurred() == nullptr) PyErr_NoMemory();
    }
    return nullptr;
}

void guard(PyObject* function) {
    if (function == nullptr) return;
    if (PyInstanceMethod_Check(function)) function = PyInstanceMethod_GET_FUNCTION(function);
    if (!PyCFunction_Check(function)) return;
    PyObject* self = PyCFunction_GET_SELF(function);
    if (self == nullptr || !PyCapsule_CheckExact(self) ||
        !py::detail::is_function_record_capsule(py::reinterpret_borrow<py::capsule>(self)))
        return;
    auto* record = static_cast<function_record*>(PyCapsule_GetPointer(self, PyCapsule_GetName(self)));
    // Real operators keep their NotImplemented; a method table already guarded is left alone.
    if (record == nullptr || record->is_operator || record->def == nullptr || record->def->ml_meth != Dispatcher::pointer())
        return;
    record->is_operator = true;
    record->def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded_dispatch));
}

void guard_attribute(PyObject* owner, const char* name) {
    PyObject* value = PyObject_GetAttrString(owner, name);
    if (value == nullptr) {
        PyErr_Clear();
        return;
    }
    guard(value);
    Py_DECREF(value);
}

void guard_class(PyTypeObject* cls) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(cls->tp_dict, &position, &key, &value)) {
        if (PyObject_TypeCheck(value, &PyProperty_Type)) {
            for (const char* accessor : {"fget", "fset", "fdel"}) guard_attribute(value, accessor);
        } else if (PyObject_TypeCheck(value, &PyStaticMethod_Type) || PyObject_TypeCheck(value, &PyClassMethod_Type)) {
            guard_attribute(value, "__func__");
        } else {
            guard(value);
        }
    }
}

}  // namespace

void shorten_argument_errors(py::module_& module) {
    const py::dict names = module.attr("__dict__");
    for (const auto& item : names) {
        PyObject* value = item.second.ptr();
        if (PyType_Check(value)) guard_class(reinterpret_cast<PyTypeObject*>(value));
        else guard(value);
    }
}

}  // namespace lexoran::binding
