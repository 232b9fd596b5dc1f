#pragma once
#include <stdexcept>
#include <string>

namespace lexoran::core {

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

}  // namespace lexoran::core
