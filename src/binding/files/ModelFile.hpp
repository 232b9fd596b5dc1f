#pragma once
#include <string>

#include "model/Base.hpp"

// Model files: a pickled dict of the model's members under their keys (the model's snapshot).
namespace lexoran::binding::files::model_file {

// Writes nothing for an object that saves nothing (a plain Base).
void save(const model::Base& model, const std::string& filepath);
// Converts every key in the model's read order (KeyError for the first missing key, the cast
// RuntimeError for the first value that does not convert), touching nothing of the model; its
// restore() then checks them and replaces its members all at once. An error for a file of
// another kind or class (`class_name` is the model's) carries a note naming it and its reader.
model::LoadedMembers read(const model::Base& model, const std::string& filepath, const std::string& class_name);

}  // namespace lexoran::binding::files::model_file
