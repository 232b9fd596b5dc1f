#pragma once
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "model/Base.hpp"
#include "persistence/MappedFile.hpp"

// Index files on disk and as bytes (pickling): the Python side of the index format.
namespace lexoran::persistence::index_file {

namespace py = pybind11;

// Writes a new file beside `filepath` and renames it over the target only once complete.
void save(const model::Base& model, const std::string& class_name, const std::string& filepath);
py::bytes to_bytes(const model::Base& model, const std::string& class_name);

// The class an index file (or its bytes) holds; ValueError for anything that is not one.
std::string class_of(std::span<const std::byte> bytes);

// Converts the members of an index file of class `class_name` (ValueError for another class or a
// damaged file), with the interpreter lock released. With `keep_mapped` the large arrays view the
// mapping, which they keep alive.
model::LoadedMembers read(const model::Base& model, const std::string& class_name,
                          const std::shared_ptr<const MappedFile>& file, bool keep_mapped);
model::LoadedMembers read(const model::Base& model, const std::string& class_name, std::span<const std::byte> bytes);

}  // namespace lexoran::persistence::index_file
