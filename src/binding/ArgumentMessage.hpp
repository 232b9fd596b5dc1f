#pragma once
#include <pybind11/pybind11.h>

#include <string>

// The TypeError of an argument mismatch, in pybind11's shape: the accepted signatures, then
// "Invoked with: " and the arguments given (kwargs after "; kwargs: "), each sketched
// (ValueSketch), then one line per hint (ArgumentHints).
namespace lexoran::binding {

std::string incompatible_arguments(const pybind11::detail::function_record& overloads, PyObject* args, PyObject* kwargs);

}  // namespace lexoran::binding
