#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "model/Errors.hpp"

namespace lexoran::model {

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

inline FileError size_mismatch(const char* key, std::size_t got, std::size_t doc_n) {
    return FileError(FileKind::model_file, FileError::Part::key, key,
                     "has " + std::to_string(got) + " entries but \"doc_n\" is " + std::to_string(doc_n));
}

inline std::string too_short(const char* member, std::size_t got, std::size_t needed) {
    return std::string(member) + " holds " + std::to_string(got) + " entries, fewer than the " +
           std::to_string(needed) + " the operation needs";
}

inline std::string unequal_fields(std::size_t field, std::size_t documents, std::size_t first_documents) {
    return "every field must list the same documents: field " + std::to_string(field) + " lists " +
           std::to_string(documents) + ", field 0 lists " + std::to_string(first_documents);
}

inline std::string edit_size_mismatch(const std::string& member, std::size_t rows, std::size_t doc_n) {
    return member + " holds " + std::to_string(rows) + " documents but doc_n is " + std::to_string(doc_n) +
           ": which corpus to edit is unclear";
}

}  // namespace lexoran::model
