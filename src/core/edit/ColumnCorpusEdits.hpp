#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "core/build/CountedCorpus.hpp"
#include "core/index/TermIndex.hpp"
#include "core/storage/PostingBlock.hpp"
#include "core/text/TokenBatch.hpp"

// Adding and removing documents straight from an index's columns, where they list every posting
// with its place in its row and the terms are numbered as a build numbers them: the edited
// corpus's postings are copied out in a build's order, and no rows are made at all.
namespace lexoran::core {

bool edits_from_columns(const TermIndex& index);
// The corpus with `added` appended / without the documents `removed` (ascending, distinct), as
// columns a build takes. Only where edits_from_columns(index).
ColumnCorpus columns_with(const TermIndex& index, const FieldTokenBatch& added);
ColumnCorpus columns_without(const TermIndex& index, std::span<const std::uint32_t> removed);
// The block of the columns' lists and places, where nothing but this index holds it (an edit may
// then change it where it lies), else null.
std::shared_ptr<PostingBlock> block_to_edit(const TermIndex& index);

}  // namespace lexoran::core
