#pragma once
#include <stdexcept>
#include <string>

namespace lexoran::model {

// A term looked up where the object has no entry for it (KeyError in Python).
struct UnknownTerm : std::runtime_error {
    explicit UnknownTerm(std::string missing) : std::runtime_error("unknown term"), term(std::move(missing)) {}
    std::string term;
};

}  // namespace lexoran::model
