#include <pybind11/pybind11.h>

#include "binding/FilePath.hpp"
#include "binding/IndexFiles.hpp"
#include "binding/Registration.hpp"
#include "persistence/IndexFileIO.hpp"

namespace lexoran::binding {

void register_load_index(py::module_& module) {
    module.def(
        "load_index",
        [](const FilePath& filepath, bool mmap) {
            std::string name;
            {
                const auto file = persistence::MappedFile::open(filepath);
                name = persistence::index_file::class_of(file->bytes());
            }
            // Only the library's own classes: the name comes from the file.
            static constexpr const char* kClasses[] = {"Base", "TFIDF", "BM25", "BM11", "BM15",
                                                       "BM25L", "BM25Plus", "BM25T", "BM25F"};
            bool known = false;
            for (const char* candidate : kClasses) known = known || name == candidate;
            if (!known) throw py::value_error("index file: unknown class '" + name + "'");
            const py::module_ lexoran = py::module_::import("lexoran");
            py::object made = lexoran.attr(name.c_str())();
            made.attr("load_index")(py::reinterpret_steal<py::object>(
                                        PyBytes_FromStringAndSize(filepath.bytes.data(),
                                                                  static_cast<Py_ssize_t>(filepath.bytes.size()))),
                                    py::arg("mmap") = mmap);
            return made;
        },
        "Load an index file as a new object of the class that saved it", py::arg("filepath"), py::arg("mmap") = false);
}

}  // namespace lexoran::binding
