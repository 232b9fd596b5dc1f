/*
 * Builds the messages for sizes and document counts that disagree, with both numbers in the text.
 * One helper returns a FileError tied to a file key; the others return strings and leave the
 * choice of exception to the caller.
 */
#pragma once
#include <string>

#include "core/index/IndexMessages.hpp"
#include "core/text/QuotedTerm.hpp"
#include "model/Errors.hpp"

namespace lexoran::model {

using core::quoted_term;

// The text begins with "has" because the key goes to FileError as its own argument.
inline FileError size_mismatch(const char* key, std::size_t got, std::size_t doc_n) {
    return FileError(FileKind::model_file, FileError::Part::key, key,
                     "has " + std::to_string(got) + " entries but \"doc_n\" is " + std::to_string(doc_n));
}

using core::too_short;

// Field 0 is the reference that the other fields are compared with.
inline std::string unequal_fields(std::size_t field, std::size_t documents, std::size_t first_documents) {
    return "every field must list the same documents: field " + std::to_string(field) + " lists " +
           std::to_string(documents) + ", field 0 lists " + std::to_string(first_documents);
}

inline std::string edit_size_mismatch(const std::string& member, std::size_t rows, std::size_t doc_n) {
    return member + " holds " + std::to_string(rows) + " documents but doc_n is " + std::to_string(doc_n) +
           ": which corpus to edit is unclear";
}

}  // namespace lexoran::model
