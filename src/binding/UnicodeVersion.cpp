#include <pybind11/pybind11.h>

#include <string>

#include "binding/Registration.hpp"
#include "core/text/WordScanner.hpp"

namespace lexoran::binding {

// The tokenizer's tables follow the Unicode version of the interpreter that built the module; under
// another version its words would differ from re's and str.lower()'s.
void register_unicode_check(py::module_&) {
    const std::string running = py::module_::import("unicodedata").attr("unidata_version").cast<std::string>();
    const std::string built(core::unicode_version());
    if (running != built)
        throw py::import_error("lexoran was built for Unicode " + built + " but this interpreter has Unicode " +
                               running + "; build lexoran again with this interpreter");
}

}  // namespace lexoran::binding
