#pragma once
#include <stdexcept>
#include <string>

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

// Runs `work`, naming the index file's `member` in the std::invalid_argument it raises (checks
// of a file's contents put off until first use, or only possible then).
template <class Work>
auto naming_index_member(const std::string& member, Work&& work) {
    try {
        return work();
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument("index file: " + member + ": " + error.what());
    }
}

}  // namespace lexoran::model
