#pragma once
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "binding/FilePath.hpp"
#include "binding/Locking.hpp"
#include "binding/files/FileIdentity.hpp"
#include "binding/files/IndexFileIO.hpp"
#include "persistence/IndexWriter.hpp"

// Index files and pickling: save_index, load_index and __getstate__/__setstate__ for a class
// registered under `name`.
namespace lexoran::binding {

using namespace pybind11::literals;

// A new object as Python's constructor makes it (BM25T specialises it).
template <class Model>
std::unique_ptr<Model> new_model() {
    return std::make_unique<Model>();
}

// Replaces the object's contents with an opened index file's; a refused file leaves it as it was.
inline void load_index_into(model::Base& self, const std::string& class_name, files::index_file::Opened& file) {
    model::LoadedMembers loaded = file.read(self, class_name);
    replace_locked(self, [&] {
        model::as_index_file([&] { self.restore(loaded, model::Extent::whole_object); });
    });
}

// An index file's bytes: mapped only when asked, since read bytes are the only ones that cannot
// change or vanish under their reader.
inline files::index_file::Opened open_index_file(const std::string& filepath, bool mmap) {
    return files::index_file::Opened(mmap ? files::index_file::map_file(filepath)
                                           : files::index_file::read_file(filepath));
}

// Runs `load`, which opens and reads `filepath`; an error for a file that is not an index file of
// `class_name` (empty: of any class) carries a note naming what the file is and its reader.
template <class Load>
auto naming_wrong_file(const std::string& filepath, const std::string& class_name, Load&& load) {
    return files::noting_file(
        [&] {
            return files::wrong_file_note(files::identify_file(filepath, true), files::Expected::index_file, class_name);
        },
        std::forward<Load>(load));
}

template <class Model, class Class>
void def_index_files(Class& cls, const char* name) {
    const std::string class_name = name;
    cls.def(
           "save_index",
           [class_name](const Model& self, const FilePath& filepath) {
               model::as_index_file([&] {
                   files::index_file::save(class_name, filepath, [&](const auto& work) {
                       read_locked(self, [&] { work(self); });
                   });
               });
           },
           "Save the object as an index file", "filepath"_a)
        .def(
            "load_index",
            [class_name](Model& self, const FilePath& filepath, bool mmap) {
                naming_wrong_file(filepath, class_name, [&] {
                    files::index_file::Opened file = open_index_file(filepath, mmap);
                    load_index_into(self, class_name, file);
                });
            },
            "Load an index file (mmap=True: use its arrays in place)", "filepath"_a, "mmap"_a = false)
        .def(py::pickle(
            [class_name](const Model& self) {
                const std::string bytes = read_locked(self, [&] {
                    return model::as_index_file(
                        [&] { return persistence::index_file::serialized(self, class_name); });
                });
                return py::bytes(bytes);
            },
            [class_name](const py::bytes& state) {
                std::unique_ptr<Model> made = new_model<Model>();
                const std::string_view bytes = state;
                files::index_file::Opened file(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
                model::LoadedMembers loaded = file.read(*made, class_name);
                model::as_index_file([&] { made->restore(loaded, model::Extent::whole_object); });
                return made;
            }));
}

// The classes an index file may name.
inline constexpr const char* kIndexClasses[] = {"Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"};

// A new object of the class an opened index file names, loaded from it.
py::object load_as_saved_class(files::index_file::Opened& file);

// lexoran.load_index: a new object of the class the file names.
void register_load_index(py::module_& module);

}  // namespace lexoran::binding
