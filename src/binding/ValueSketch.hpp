#pragma once
#include <Python.h>

#include <cstddef>
#include <string>

// A value as an error message shows it: its repr when that is short, else its type, length and
// first few items. The work is bounded by `limit`, whatever the value's size: a large container
// or text is never rendered whole (repr of a corpus would cost seconds and megabytes).
namespace lexoran::binding {

inline constexpr std::size_t kSketchLimit = 200;

// At most about `limit` characters. Leaves no Python error set.
std::string sketch(PyObject* value, std::size_t limit = kSketchLimit);

// 63000 as "63,000".
std::string grouped(std::size_t number);

}  // namespace lexoran::binding
