#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/text/Vocabulary.hpp"

namespace lexoran::core {

// Token sequences (documents or queries) as ids into some vocabulary.
struct TokenRows {
    std::vector<TermId> ids;
    std::vector<std::uint64_t> ends;  // row r is ids[ends[r - 1] .. ends[r])

    std::size_t size() const noexcept { return ends.size(); }
    std::span<const TermId> row(std::size_t r) const noexcept {
        const std::uint64_t begin = r == 0 ? 0 : ends[r - 1];
        return {ids.data() + begin, static_cast<std::size_t>(ends[r] - begin)};
    }
};

// A corpus or a query batch, interned against a vocabulary of its own.
struct TokenBatch {
    Vocabulary vocabulary;
    TokenRows rows;
};

// A multi-field corpus: every field's rows share one vocabulary.
struct FieldTokenBatch {
    Vocabulary vocabulary;
    std::vector<TokenRows> fields;
};

}  // namespace lexoran::core
