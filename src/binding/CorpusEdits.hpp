#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "binding/Casters.hpp"
#include "binding/Locking.hpp"
#include "binding/ParameterBinding.hpp"
#include "binding/WorkRunner.hpp"

// add_documents and remove_documents of a model built from a corpus of type Corpus.
namespace lexoran::binding {

// Document indices from any iterable of integers (TypeError naming what is not one).
std::vector<std::int64_t> document_indices(py::handle indices);

template <class Model, class Corpus>
void def_corpus_edits(ModelClass<Model>& cls) {
    const std::string name = py::str(cls.attr("__name__")).cast<std::string>();
    cls.def(
           "add_documents",
           [name](Model& self, Corpus corpus, const py::object& show_progress) {
               core::FieldTokenBatch added;
               if constexpr (std::is_same_v<Corpus, core::TokenBatch>) {
                   added.vocabulary = std::move(corpus.vocabulary);
                   added.fields.push_back(std::move(corpus.rows));
               } else {
                   added = std::move(corpus);
               }
               // Everything the object holds is built again: nothing of a mapped file is copied.
               run_build(self, edit_plan(name + ": add", show_progress), [&] { self.add_documents(std::move(added)); });
           },
           "Add documents to the model", py::arg("corpus"), py::kw_only(), py::arg("show_progress") = py::none())
        .def(
            "remove_documents",
            [name](Model& self, const py::typing::Iterable<py::int_>& indices, const py::object& show_progress) {
                const std::vector<std::int64_t> docs = document_indices(indices);
                run_build(self, edit_plan(name + ": remove", show_progress), [&] { self.remove_documents(docs); });
            },
            "Remove documents from the model", py::arg("indices"), py::kw_only(), py::arg("show_progress") = py::none());
}

}  // namespace lexoran::binding
