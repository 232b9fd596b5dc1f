#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "model/Base.hpp"
#include "persistence/AttachedSections.hpp"
#include "persistence/IndexLayout.hpp"

namespace lexoran::persistence::index_file {

// Writes the whole object as an index file of class `class_name` into `sink`: the section
// checksums are computed in a first pass over the object, then the header and the sections are
// written straight from its arrays (nothing of the size of the model is buffered). Raises
// ValueError, before writing anything, where the members disagree in size.
// `on_length`, where given, learns the file's length before the first byte is written.
// `attached` sections follow the object's, in the order given (check_attached's refusals are
// raised before anything is written; their bytes must not change while the file is written).
void write(const model::Base& model, const std::string& class_name, const Sink& sink,
           const std::function<void(std::uint64_t)>& on_length = {},
           std::span<const AttachedSection> attached = {});
// The whole file in memory.
std::string serialized(const model::Base& model, const std::string& class_name);

}  // namespace lexoran::persistence::index_file
