#pragma once
#include <pybind11/pybind11.h>

#include <mutex>
#include <shared_mutex>

#include "model/Base.hpp"

// The object's lock is always taken with the interpreter lock released, and given back before
// the interpreter lock is taken again: no thread waits for an object while holding the
// interpreter, and no thread holding an object waits for the interpreter. `work` must therefore
// not touch Python objects; it returns plain C++ values that are converted afterwards.
namespace lexoran::binding {

namespace py = pybind11;

template <class Work>
auto read_locked(const model::Base& self, Work&& work) {
    const py::gil_scoped_release unlocked;
    const std::shared_lock<std::shared_mutex> lock(self.guard());
    return work();
}

// A change: an object whose arrays view a mapped index file first copies them, so that a changed
// object never depends on the file.
template <class Work>
auto write_locked(model::Base& self, Work&& work) {
    const py::gil_scoped_release unlocked;
    const std::unique_lock<std::shared_mutex> lock(self.guard());
    self.own_data();
    return work();
}

// A change that replaces every member (set_model, init, loading an index file): nothing of the
// old members is read, so nothing is copied first (and a damaged mapped file can still be
// replaced).
template <class Work>
auto replace_locked(model::Base& self, Work&& work) {
    const py::gil_scoped_release unlocked;
    const std::unique_lock<std::shared_mutex> lock(self.guard());
    return work();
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
