#pragma once
#include <cstdint>
#include <vector>

#include "core/util/WorkControl.hpp"

#include "core/storage/DocTermMatrix.hpp"
#include "core/text/TokenBatch.hpp"

namespace lexoran::core {

// The statistics of one tokenized corpus whose ids lie below `vocabulary_size`.
struct CorpusStatistics {
    std::size_t doc_count = 0;
    double avgdl = 0.0;
    std::vector<std::uint32_t> dl;
    DocTermMatrix freq;                    // terms of a row in order of first occurrence
    std::vector<std::uint32_t> df_counts;  // by id; 0 for terms absent from the corpus
};

// `work`, where given, counts the documents and may stop the count (Interrupted).
CorpusStatistics compute_statistics(const TokenRows& corpus, std::size_t vocabulary_size, WorkControl* work = nullptr);

}  // namespace lexoran::core
