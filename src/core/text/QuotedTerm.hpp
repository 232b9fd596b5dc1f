#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace lexoran::core {

// A term for an error message: printable ASCII as is, other bytes escaped, so that any byte
// string can be named safely.
inline std::string quoted_term(std::string_view term) {
    std::string out = "'";
    for (const unsigned char c : term) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "'";
}

}  // namespace lexoran::core
