#pragma once
#include <pybind11/pybind11.h>

#include <vector>

#include "binding/TokenInput.hpp"
#include "core/text/TokenBatch.hpp"
#include "core/retrieval/TopK.hpp"
#include "model/Base.hpp"

// Results built directly as Python objects.
namespace lexoran::binding {

py::list scores(const model::Base& model, const core::TokenBatch& queries);
py::tuple top_scores_and_indices(const std::vector<std::vector<core::Ranked>>& ranked);
py::list top_texts(const model::Base& model, const core::TokenBatch& queries, const TextList& docs, std::size_t n);
py::list top_field_documents(const model::Base& model, const core::TokenBatch& queries,
                             const FieldDocumentList& docs, std::size_t n);

// Texts as a fresh list of str (bytes decoded strictly), e.g. before a corpus file is opened.
py::list texts_to_list(const TextList& texts);

}  // namespace lexoran::binding
