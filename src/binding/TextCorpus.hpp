#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "binding/LiveObjects.hpp"
#include "core/text/TokenBatch.hpp"

namespace lexoran::binding {

namespace py = pybind11;

// The tokens of many texts, kept natively (Tokenizer.corpus makes one): every method that takes
// list[list[str]] takes one too, with no Python string per token.
struct TokenCorpus {
    core::TokenBatch batch;
};

// Documents of named fields, field by field over one vocabulary (Tokenizer.field_corpus), for
// BM25F; `fields` names them in the order of `batch.fields`.
struct FieldTokenCorpus {
    core::FieldTokenBatch batch;
    std::vector<std::string> fields;
};

void register_text_corpus(py::module_& module);
void register_tokenizer(py::module_& module);

}  // namespace lexoran::binding

// An object made by __new__ alone raises TypeError wherever it is passed (self included).
namespace pybind11::detail {

template <>
struct type_caster<lexoran::binding::TokenCorpus> : initialized_model_caster<lexoran::binding::TokenCorpus> {};
template <>
struct type_caster<lexoran::binding::FieldTokenCorpus>
    : initialized_model_caster<lexoran::binding::FieldTokenCorpus> {};

}  // namespace pybind11::detail
