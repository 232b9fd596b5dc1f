#pragma once
#include <cstddef>
#include <string>

#include "model/Base.hpp"
#include "model/Snapshot.hpp"

// Sizes of the results whose Python form is dense or per posting (tf: documents × terms; a batch
// of get_scores: queries × documents; freq and model files: one dict entry per posting), checked
// against the memory available before anything is allocated (MemoryError with the size needed).
// Lower bounds of CPython's object sizes: a refusal is never a false alarm.
namespace lexoran::binding {

void ensure_tf_fits(const model::Base& model);
// The rows a read converts (C++ copies are a fraction of their Python form).
void ensure_freq_fits(const core::DocTermMatrix& rows);
void ensure_model_file_fits(const model::Snapshot& snapshot, std::size_t doc_count);
// Python lists of floats (get_scores) or a NumPy array (score_matrix).
void ensure_score_rows_fit(std::size_t queries, std::size_t doc_count, bool as_lists);

}  // namespace lexoran::binding
