#pragma once
#include <stdexcept>
#include <string>

#include "core/util/FileErrors.hpp"

namespace lexoran::model {

// A term looked up where the object has no entry for it (KeyError in Python).
struct UnknownTerm : std::runtime_error {
    explicit UnknownTerm(std::string missing) : std::runtime_error("unknown term"), term(std::move(missing)) {}
    std::string term;
};

// Work stopped by an interruption check (Ctrl-C), before it changed anything: the binding raises
// what the interruption calls for once the object's lock is given back.
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

using core::as_index_file;
using core::FileError;
using core::FileKind;
using core::naming_index_member;

}  // namespace lexoran::model
