#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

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

// The corpus `source` holds when it is one of the native corpora above (null otherwise). They
// never change once made, so reading one needs no lock.
template <class Corpus>
const Corpus* native_corpus(py::handle source) {
    const py::detail::type_info* type = py::detail::get_type_info(typeid(Corpus));
    if (type == nullptr || !PyObject_TypeCheck(source.ptr(), type->type)) return nullptr;
    try {
        return &source.cast<const Corpus&>();
    } catch (const py::cast_error&) {
        return nullptr;  // made by __new__ alone: it holds no corpus
    }
}

void register_text_corpus(py::module_& module);
void register_tokenizer(py::module_& module);

}  // namespace lexoran::binding
