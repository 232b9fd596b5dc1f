/*
 * Words the error for a member with fewer entries than an operation needs, giving both numbers.
 */
#pragma once
#include <string>

namespace lexoran::core {

inline std::string too_short(const char* member, std::size_t got, std::size_t needed) {
    return std::string(member) + " holds " + std::to_string(got) + " entries, fewer than the " +
           std::to_string(needed) + " the operation needs";
}

}  // namespace lexoran::core
