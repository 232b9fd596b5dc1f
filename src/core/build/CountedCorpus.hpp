#pragma once
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/edit/CodedSource.hpp"
#include "core/storage/DocTermMatrix.hpp"
#include "core/build/Statistics.hpp"
#include "core/text/TokenBatch.hpp"
#include "core/text/Vocabulary.hpp"

namespace lexoran::core {

// A corpus as a model keeps it: each field's per-document term counts, every field over one
// vocabulary. A build needs no more, since nothing it computes depends on the order of a
// document's tokens beyond where each term first occurs.
struct CountedCorpus {
    Vocabulary vocabulary;
    std::vector<DocTermMatrix> fields;

};

// A corpus given by the coded columns of another model (edited) and its documents' lengths.
struct ColumnCorpus {
    Vocabulary vocabulary;
    std::vector<std::uint32_t> dl;
    CodedSource source;
};

// What a build starts from: tokens, or what a model kept of them.
using CorpusSource = std::variant<TokenBatch, CountedCorpus, ColumnCorpus>;
using FieldCorpusSource = std::variant<FieldTokenBatch, CountedCorpus>;

// The corpus that `kept` (each field's rows, in ids of `vocabulary`) becomes without the
// documents `removed` (ascending, distinct, below the row count) and with those of `added` (one row list per field, the same fields)
// appended, numbered as a build of its tokens numbers it: terms in order of first occurrence
// (field by field, document by document, each row in its own order), each term once per row and
// none with a zero count.
CountedCorpus edited_corpus(const Vocabulary& vocabulary, std::span<const DocTermMatrix> kept,
                            std::span<const std::uint32_t> removed, const FieldTokenBatch& added);

// The statistics of counted rows: what compute_statistics gives for any tokens with these counts.
// The rows must list each term once with a nonzero count (as edited_corpus leaves them).
CorpusStatistics count_statistics(DocTermMatrix rows, std::size_t vocabulary_size, WorkControl* work = nullptr);

}  // namespace lexoran::core
