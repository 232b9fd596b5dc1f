#pragma once
#include <string>

#include "model/Base.hpp"
#include "persistence/IndexLayout.hpp"

namespace lexoran::persistence::index_file {

// Writes the whole object as an index file of class `class_name` into `sink`: the section
// checksums are computed in a first pass over the object, then the header and the sections are
// written straight from its arrays (nothing of the size of the model is buffered). Raises
// ValueError, before writing anything, where the members disagree in size.
void write(const model::Base& model, const std::string& class_name, const Sink& sink);

}  // namespace lexoran::persistence::index_file
