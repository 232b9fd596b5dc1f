/*
 * Transposes the compressed rows into per-term lists by a counting sort: one pass sizes the lists,
 * a second fills them.
 */
#include "core/DocTermMatrix.hpp"

namespace lexoran::core {

Postings::Postings(const DocTermMatrix& matrix, std::size_t rows, std::size_t vocabulary_size)
    : starts_(vocabulary_size + 1, 0) {
    // Counting one slot up makes the running sum yield starts: counts 2, 0, 3 become 0, 2, 2, 5.
    for (std::size_t d = 0; d < rows; ++d)
        for (const TermCount& e : matrix.row(d)) ++starts_[e.term + 1];
    for (std::size_t id = 0; id < vocabulary_size; ++id) starts_[id + 1] += starts_[id];
    docs_.resize(starts_.back());
    counts_.resize(starts_.back());
    std::vector<std::uint64_t> cursor(starts_.begin(), starts_.end() - 1);
    for (std::size_t d = 0; d < rows; ++d) {
        for (const TermCount& e : matrix.row(d)) {
            const std::uint64_t at = cursor[e.term]++;
            docs_[at] = static_cast<std::uint32_t>(d);
            counts_[at] = e.count;
        }
    }
}

}  // namespace lexoran::core
