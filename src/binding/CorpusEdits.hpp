#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "binding/Casters.hpp"
#include "binding/Locking.hpp"
#include "binding/ParameterBinding.hpp"

// add_documents and remove_documents of a model built from a corpus of type Corpus.
namespace lexoran::binding {

// Document indices from any iterable of integers (TypeError naming what is not one).
std::vector<std::int64_t> document_indices(py::handle indices);

template <class Model, class Corpus>
void def_corpus_edits(ModelClass<Model>& cls) {
    cls.def(
           "add_documents",
           [](Model& self, Corpus corpus) {
               core::FieldTokenBatch added;
               if constexpr (std::is_same_v<Corpus, core::TokenBatch>) {
                   added.vocabulary = std::move(corpus.vocabulary);
                   added.fields.push_back(std::move(corpus.rows));
               } else {
                   added = std::move(corpus);
               }
               // Everything the object holds is built again: nothing of a mapped file is copied.
               replace_locked(self, [&] { self.add_documents(std::move(added)); });
           },
           "Add documents to the model", py::arg("corpus"))
        .def(
            "remove_documents",
            [](Model& self, const py::typing::Iterable<py::int_>& indices) {
                const std::vector<std::int64_t> docs = document_indices(indices);
                replace_locked(self, [&] { self.remove_documents(docs); });
            },
            "Remove documents from the model", py::arg("indices"));
}

}  // namespace lexoran::binding
