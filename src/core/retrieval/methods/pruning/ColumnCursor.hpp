#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/retrieval/PrunableQuery.hpp"
#include "core/storage/WeightColumn.hpp"

namespace lexoran::core {

// One distinct term of a query that pruning takes, read in document order: its listed postings
// below the document count, their products (weight × idf) and the bounds of those products by
// block of the list. Documents asked for must ascend until rewind(). Everything is inline: the
// readings call it once per posting.
class ColumnCursor {
public:
    ColumnCursor(const PrunableTerm& term, std::uint32_t doc_limit) noexcept
        : idf_(term.idf),
          bound_(term.bound),
          tokens_(term.tokens),
          limit_(doc_limit),
          docs_(term.column->docs().data()),
          end_(term.column->listed_before(doc_limit)),
          whole_(term.column->whole_if_common()),
          blocks_(term.column->block_bounds()) {
        const WeightColumn& column = *term.column;
        if (column.coded()) {
            codes_ = column.codes().data();
            table_ = column.table()->data();
        } else {
            values_ = column.plain_values().data();
        }
    }

    double idf() const noexcept { return idf_; }
    double bound() const noexcept { return bound_; }        // largest listed value × idf
    std::uint32_t tokens() const noexcept { return tokens_; }  // how often the query holds it
    const WholeWeights& whole() const noexcept { return whole_; }  // where the column keeps them
    std::size_t listed() const noexcept { return end_; }    // postings below the document count
    std::uint32_t listed_doc(std::size_t i) const noexcept { return docs_[i]; }
    double listed_value(std::size_t i) const noexcept { return codes_ != nullptr ? table_[codes_[i]] : values_[i]; }

    // The current posting's document, or the document count past the last posting.
    std::uint32_t doc() const noexcept { return at_ < end_ ? docs_[at_] : limit_; }
    // The current posting's product (not past the last).
    double product() const noexcept { return listed_value(at_) * idf_; }
    void next() noexcept { ++at_; }
    // To the first posting whose document is >= doc.
    void next_geq(std::uint32_t doc) noexcept {
        if (at_ < end_ && docs_[at_] < doc) at_ = seek({docs_, end_}, at_, doc);
    }

    // The product at `doc`, 0 where the list does not hold it.
    double product_at(std::uint32_t doc) noexcept {
        // Unlisted documents weigh 0 here, and adding 0 * idf leaves a sum >= +0 unchanged.
        if (!whole_.empty()) return whole_.at(doc) * idf_;
        next_geq(doc);
        if (at_ < end_ && docs_[at_] == doc) return product();
        return 0.0;
    }
    // What the block of the list around `doc` bounds the product at `doc` with.
    double block_bound(std::uint32_t doc) noexcept {
        // Values are >= 0 and multiplying by idf >= 0 keeps their order, so the block's largest
        // value times idf bounds every product in it, and 0 that of an unlisted document.
        while (block_ < blocks_.size() && blocks_[block_].last_doc < doc) ++block_;
        return block_ < blocks_.size() ? blocks_[block_].largest * idf_ : 0.0;
    }
    void rewind() noexcept { at_ = block_ = 0; }

private:
    double idf_;
    double bound_;
    std::uint32_t tokens_;
    std::uint32_t limit_;
    const std::uint32_t* docs_;
    std::size_t end_;
    std::size_t at_ = 0;
    // The listed values: codes into `table_`, or `values_`.
    const std::uint16_t* codes_ = nullptr;
    const double* table_ = nullptr;
    const double* values_ = nullptr;
    WholeWeights whole_;
    std::span<const WeightColumn::BlockBound> blocks_;
    std::size_t block_ = 0;  // the first block whose last document is >= the current one
};

}  // namespace lexoran::core
