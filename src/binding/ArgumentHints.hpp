#pragma once
#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

// One-line hints for the common mistakes behind an argument mismatch, decided from a signature's
// parameter types and the values given for them.
namespace lexoran::binding {

// A parameter as a pybind11 signature writes it: "name: type = default".
struct Parameter {
    std::string name;
    std::string type;
    bool keyword_only = false;
};

// The parameters of "(a: int, *, b: list[str] = ['x, y']) -> None" (no "*" or "/" entries).
std::vector<Parameter> parameters(std::string_view signature);

// Appends to `hints` each hint for `signature` and the call's arguments not already there.
void add_hints(std::string_view signature, PyObject* args, PyObject* kwargs, std::vector<std::string>& hints);

}  // namespace lexoran::binding
