#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/Base.hpp"
#include "persistence/MappedFile.hpp"

// Index files on disk and as bytes (pickling): the Python side of the index format.
namespace lexoran::persistence::index_file {

namespace py = pybind11;

// Runs `work`, telling the size errors that the model's checks word for model files as errors of
// an index file.
template <class Work>
auto as_index_file(Work&& work) {
    try {
        return work();
    } catch (const std::invalid_argument& error) {
        static constexpr std::string_view kModelFile = "model file: ";
        const std::string_view message = error.what();
        if (!message.starts_with(kModelFile)) throw;
        throw std::invalid_argument("index file: " + std::string(message.substr(kModelFile.size())));
    }
}

// Runs work(model) with the model guarded as its owner requires (without the interpreter lock).
using ModelAccess = std::function<void(const std::function<void(const model::Base&)>& work)>;

// Writes a new file beside `filepath` and renames it over the target only once complete. The
// object is read through `with_model`, straight into the file: nothing of its size is copied.
void save(const std::string& class_name, const std::string& filepath, const ModelAccess& with_model);

// The class an index file (or its bytes) holds; ValueError for anything that is not one.
std::string class_of(std::span<const std::byte> bytes);

// Converts the members of an index file of class `class_name` (ValueError for another class or a
// damaged file), with the interpreter lock released. With `keep_mapped` the large arrays view the
// mapping, which they keep alive.
model::LoadedMembers read(const model::Base& model, const std::string& class_name,
                          const std::shared_ptr<const MappedFile>& file, bool keep_mapped);
model::LoadedMembers read(const model::Base& model, const std::string& class_name, std::span<const std::byte> bytes);

}  // namespace lexoran::persistence::index_file
