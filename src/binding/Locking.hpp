#pragma once
#include <pybind11/pybind11.h>

#include <csignal>
#include <mutex>
#include <shared_mutex>

#include "binding/LiveObjects.hpp"
#include "model/Base.hpp"
#include "model/Errors.hpp"

// The object's lock is always taken with the interpreter lock released, and given back before
// the interpreter lock is taken again: no thread waits for an object while holding the
// interpreter, and no thread holding an object waits for the interpreter. `work` must therefore
// not touch Python objects; it returns plain C++ values that are converted afterwards.
namespace lexoran::binding {

namespace py = pybind11;

// Work interrupted under the object's lock took the pending Ctrl-C without running its
// handler; with the lock given back and the interpreter lock held again, the handler runs now. An
// interrupted call raises even where the handler does not: its work is gone and nothing changed.
[[noreturn]] inline void raise_interruption() {
    PyErr_SetInterruptEx(SIGINT);
    if (PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
}

template <class Lock, class Object, class Prepare, class Work>
auto locked(Object& self, Prepare&& prepare, Work&& work) {
    try {
        const py::gil_scoped_release unlocked;
        const Lock lock(self.guard());
        prepare();
        return work();
    } catch (const model::Interrupted&) {
        raise_interruption();
    }
}

template <class Work>
auto read_locked(const model::Base& self, Work&& work) {
    return locked<std::shared_lock<std::shared_mutex>>(self, [] {}, work);
}

// A change: an object whose arrays view a mapped index file first copies them, so that a changed
// object never depends on the file.
template <class Work>
auto write_locked(model::Base& self, Work&& work) {
    return locked<std::unique_lock<std::shared_mutex>>(self, [&] { self.own_data(); }, work);
}

// A change that replaces every member (set_model, init, loading an index file): nothing of the
// old members is read, so nothing is copied first (and a damaged mapped file can still be
// replaced).
template <class Work>
auto replace_locked(model::Base& self, Work&& work) {
    return locked<std::unique_lock<std::shared_mutex>>(self, [] {}, work);
}

// A changing member function as a binding: arguments converted first, then the call under the
// object's lock alone.
template <class Model, class... Args>
auto writer(void (Model::*method)(Args...)) {
    return [method](Model& self, Args... args) {
        write_locked(self, [&] { (self.*method)(std::forward<Args>(args)...); });
    };
}
template <class Model, class... Args>
auto writer(void (Model::*method)(Args...) noexcept) {
    return [method](Model& self, Args... args) {
        write_locked(self, [&] { (self.*method)(std::forward<Args>(args)...); });
    };
}

template <class Model, class... Args>
auto replacer(void (Model::*method)(Args...)) {
    return [method](Model& self, Args... args) {
        replace_locked(self, [&] { (self.*method)(std::forward<Args>(args)...); });
    };
}

// A member read as a copy taken under the shared lock, converted to Python afterwards.
template <class Model, class Read, class Convert>
auto reader(Read read, Convert convert) {
    return [read, convert](const Model& self) { return convert(read_locked(self, [&] { return read(self); })); };
}

}  // namespace lexoran::binding
