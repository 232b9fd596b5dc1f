/*
 * Turns term-by-term postings back into per-document rows with a counting sort. A first pass
 * counts each document's entries, a running sum turns the counts into row ends, and a second pass
 * writes each posting straight to its recorded place.
 */
#include "model/DerivedRows.hpp"

namespace lexoran::model {

core::DocTermMatrix DerivedRows::rebuild(const core::TermTable<core::WeightColumn>& tf) const {
    std::vector<std::uint64_t> ends(rows, 0);
    ranks.for_each([&](core::TermId id, const std::vector<std::uint8_t>&) {
        for (const std::uint32_t doc : tf.find(id)->docs()) ++ends[doc];
    });
    std::uint64_t total = 0;
    // Counts 2, 0, 3 become ends 2, 2, 5: document 2 fills entries 2 to 4, and the empty document
    // 1 starts where it ends.
    for (std::uint64_t& end : ends) end = total += end;
    std::vector<core::TermCount> entries(total);
    ranks.for_each([&](core::TermId id, const std::vector<std::uint8_t>& places) {
        const core::WeightColumn& column = *tf.find(id);
        const auto docs = column.docs();
        const auto codes = column.codes();
        for (std::size_t i = 0; i < docs.size(); ++i) {
            // Two-byte places have the low byte first, so 0x2C, 0x01 is 300.
            const std::uint32_t place = width == 1 ? places[i] : places[2 * i] | (std::uint32_t{places[2 * i + 1]} << 8);
            const std::uint64_t start = docs[i] == 0 ? 0 : ends[docs[i] - 1];
            entries[start + place] = {id, counts[codes[i]]};
        }
    });
    return core::DocTermMatrix::from_arrays(std::move(ends), std::move(entries));
}

}  // namespace lexoran::model
