#include <pybind11/pybind11.h>

#include "binding/Casters.hpp"
#include "binding/FilePath.hpp"
#include "binding/IndexFiles.hpp"
#include "binding/Registration.hpp"
#include "binding/files/IndexFileIO.hpp"

namespace lexoran::binding {

py::object load_as_saved_class(files::index_file::Opened& file) {
    const std::string name = file.class_name();
    // Only the library's own classes: the name comes from the file.
    bool known = false;
    for (const char* candidate : kIndexClasses) known = known || name == candidate;
    if (!known)
        throw model::FileError(model::FileKind::index_file, model::FileError::Part::whole, "", "unknown class '" + name + "'");
    const py::module_ lexoran = py::module_::import("lexoran");
    py::object made = lexoran.attr(name.c_str())();
    load_index_into(made.cast<model::Base&>(), name, file);
    return made;
}

void register_load_index(py::module_& module) {
    module.def(
        "load_index",
        [](const FilePath& filepath, bool mmap) {
            // One opening: the header names the class, and the members are read from the same bytes.
            return naming_wrong_file(filepath, "", [&] {
                files::index_file::Opened file = open_index_file(filepath, mmap);
                return load_as_saved_class(file);
            });
        },
        "Load an index file as a new object of the class that saved it", py::arg("filepath"), py::arg("mmap") = false);
}

}  // namespace lexoran::binding
