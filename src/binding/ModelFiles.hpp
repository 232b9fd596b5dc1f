#pragma once
#include <pybind11/pybind11.h>

#include <utility>

#include "binding/FilePath.hpp"
#include "binding/Locking.hpp"
#include "binding/files/MemberCodec.hpp"
#include "binding/files/ModelFile.hpp"

// Model files and term-keyed attributes: the Python side is built with no object lock held.
namespace lexoran::binding {

// A copy of the object is taken under the shared lock; the file is written from the copy.
template <class Model>
void save_model(const Model& self, const FilePath& filepath) {
    const std::unique_ptr<model::Base> copy = read_locked(self, [&] { return self.clone(); });
    files::model_file::save(*copy, filepath);
}

// The file is read and converted first; the object's members are replaced under its lock.
template <class Model>
void load_model(Model& self, const FilePath& filepath) {
    const std::string class_name = py::str(py::type::of<Model>().attr("__name__"));
    model::LoadedMembers loaded = files::model_file::read(self, filepath, class_name);
    write_locked(self, [&] { self.restore(loaded, model::Extent::model_file); });
}

inline py::list to_list(const std::vector<std::uint32_t>& values) { return files::codec::to_python(values); }

// A term-keyed member read with a copy of the vocabulary its ids belong to.
template <class Model, class Member>
auto term_reader(Member member) {
    return reader<Model>(
        [member](const Model& self) { return std::make_pair(member(self), self.vocabulary()); },
        [](const auto& copy) { return files::codec::to_python(copy.first, copy.second); });
}

}  // namespace lexoran::binding
