// lexoran.Retriever and lexoran.Hit live in the pure-Python package lexoran_text, which imports
// this module: they are looked up on first use (a module __getattr__), not at import.
#include <string>

#include "binding/Registration.hpp"

namespace lexoran::binding {

void register_text_layer_exports(py::module_& module) {
    module.attr("__getattr__") = py::cpp_function(
        [](const std::string& name) -> py::object {
            if (name == "Retriever" || name == "Hit") return py::module_::import("lexoran_text").attr(name.c_str());
            throw py::attribute_error("module 'lexoran' has no attribute '" + name + "'");
        },
        py::arg("name"));
}

}  // namespace lexoran::binding
