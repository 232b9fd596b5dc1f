#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/text/TextView.hpp"
#include "core/text/TokenBatch.hpp"
#include "core/text/Vocabulary.hpp"

namespace lexoran::core {

// What becomes of a text's words: lower-cased or not, kept by length in code points, stop words
// (UTF-8, compared exactly) dropped.
struct TokenFilter {
    bool lowercase = true;
    std::size_t min_length = 1;
    std::size_t max_length = SIZE_MAX;
    const Vocabulary* stopwords = nullptr;  // null or empty: none
};

// Appends one row per text to `out`, interning its kept words into out.vocabulary (so terms are
// numbered in order of first occurrence, continuing what `out` held). With threads > 1 the texts
// are split into contiguous pieces tokenized side by side and merged in order: the result is the
// same for any thread count.
void tokenize_append(std::span<const TextView> texts, const TokenFilter& filter, std::size_t threads, TokenBatch& out);

// Renames term t of `batch` to names[t] (one name per term), merging terms that get the same
// name; terms are numbered again by first occurrence.
void rename_terms(TokenBatch& batch, std::span<const std::string_view> names);

// Splits rows into `fields` fields of equal row counts, field by field, over the same vocabulary.
FieldTokenBatch split_fields(TokenBatch&& batch, std::size_t fields);

}  // namespace lexoran::core
