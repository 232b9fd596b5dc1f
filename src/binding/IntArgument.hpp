#pragma once
// Integer arguments as methods take them: counts and thread counts.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lexoran::binding {

namespace py = pybind11;

// An integer argument converted as pybind11 converts its value type, except that a bool (Python's
// or NumPy's) is held back for the method to refuse by the argument's name: True is an int to
// Python, but never meant as a count.
template <class T>
struct IntArgument {
    T value{};
    const char* refused_type = nullptr;

    T get(const char* name, const char* expected) const {
        if (refused_type != nullptr)
            throw py::type_error(std::string(name) + " must be " + expected + ", not '" + refused_type + "'");
        return value;
    }
};

bool is_bool(py::handle object);

using Threads = IntArgument<std::optional<std::int64_t>>;
inline constexpr const char* kThreadsExpected = "an int or None";

// The threads a batch runs on: None is every core the process may use; more threads than cores
// would run no faster, and each keeps memory of its own.
std::size_t thread_count(const Threads& threads);
// The same for `tasks` independent tasks: never more threads than tasks (one task runs on the
// calling thread without asking the system for its cores; the argument is checked all the same).
std::size_t thread_count(const Threads& threads, std::size_t tasks);

}  // namespace lexoran::binding

namespace pybind11::detail {

template <class T>
struct type_caster<lexoran::binding::IntArgument<T>> {
    PYBIND11_TYPE_CASTER(lexoran::binding::IntArgument<T>, make_caster<T>::name);

    bool load(handle source, bool convert) {
        value = {};
        if (lexoran::binding::is_bool(source)) {
            value.refused_type = Py_TYPE(source.ptr())->tp_name;
            return true;
        }
        make_caster<T> inner;
        if (!inner.load(source, convert)) return false;
        value.value = cast_op<T&&>(std::move(inner));
        return true;
    }
};

}  // namespace pybind11::detail
