#pragma once
#include <stdexcept>
#include <string>

#include "core/util/FileErrors.hpp"
#include "core/util/WorkControl.hpp"

namespace lexoran::model {

// A term looked up where the object has no entry for it (KeyError in Python).
struct UnknownTerm : std::runtime_error {
    explicit UnknownTerm(std::string missing) : std::runtime_error("unknown term"), term(std::move(missing)) {}
    std::string term;
};

// Work stopped (Ctrl-C) before it changed anything: the binding raises what the interruption calls
// for once the object's lock is given back.
using core::Interrupted;

using core::as_index_file;
using core::FileError;
using core::FileKind;
using core::naming_index_member;

}  // namespace lexoran::model
