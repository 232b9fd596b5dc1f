#include <pybind11/typing.h>

#include "binding/Casters.hpp"
#include "binding/Registration.hpp"
#include "binding/Results.hpp"
#include "model/BM11.hpp"
#include "model/BM15.hpp"
#include "model/BM25.hpp"
#include "model/BM25F.hpp"
#include "model/BM25L.hpp"
#include "model/BM25Plus.hpp"
#include "model/BM25T.hpp"
#include "model/MemberCodec.hpp"
#include "model/TfIdf.hpp"

namespace lexoran::binding {

using namespace pybind11::literals;
namespace codec = model::codec;

void register_tfidf(py::module_& module) {
    using model::TFIDF;
    py::class_<TFIDF, model::Base>(module, "TFIDF")
        .def(py::init<>())
        .def("set_tf", &TFIDF::set_tf, "Set term frequency values")
        .def("set_idf", &TFIDF::set_idf, "Calculate the IDF values")
        .def("set_model", &TFIDF::set_model, "Set a TF-IDF model", "corpus"_a)
        .def("save_model", &TFIDF::save_model, "Save a TF-IDF model", "filepath"_a)
        .def("load_model", &TFIDF::load_model, "Load a TF-IDF model", "filepath"_a);
}

void register_bm25(py::module_& module) {
    using model::BM25;
    py::class_<BM25, model::Base>(module, "BM25")
        .def(py::init<>())
        .def("set_tf", &BM25::set_tf, "Set term frequency values", "k"_a, "b"_a)
        .def("set_model", &BM25::set_model, "Set a BM25 model", "corpus"_a, "k"_a = 1.5, "b"_a = 0.75)
        .def("save_model", &BM25::save_model, "Save a BM25 model", "filepath"_a)
        .def("load_model", &BM25::load_model, "Load a BM25 model", "filepath"_a)
        .def_readwrite("k", &BM25::k)
        .def_readwrite("b", &BM25::b);
}

namespace {

template <class Model>
void register_saturation_only(py::module_& module, const char* name, const char* set_doc, const char* save_doc,
                              const char* load_doc) {
    py::class_<Model, model::Base>(module, name)
        .def(py::init<>())
        .def("set_tf", &Model::set_tf, "Set term frequency values", "k"_a)
        .def("set_model", &Model::set_model, set_doc, "corpus"_a, "k"_a = 1.5)
        .def("save_model", &Model::save_model, save_doc, "filepath"_a)
        .def("load_model", &Model::load_model, load_doc, "filepath"_a)
        .def_readwrite("k", &Model::k);
}

template <class Model>
void register_delta_shift(py::module_& module, const char* name, const char* set_doc, const char* save_doc,
                          const char* load_doc) {
    py::class_<Model, model::Base>(module, name)
        .def(py::init<>())
        .def("set_tf", &Model::set_tf, "Set term frequency values", "k"_a, "b"_a, "delta"_a)
        .def("set_model", &Model::set_model, set_doc, "corpus"_a, "k"_a = 1.5, "b"_a = 0.75, "delta"_a = 1.0)
        .def("save_model", &Model::save_model, save_doc, "filepath"_a)
        .def("load_model", &Model::load_model, load_doc, "filepath"_a)
        .def_readwrite("k", &Model::k)
        .def_readwrite("b", &Model::b)
        .def_readwrite("delta", &Model::delta);
}

}  // namespace

void register_bm11_bm15(py::module_& module) {
    register_saturation_only<model::BM11>(module, "BM11", "Set a BM11 model", "Save a BM11 model", "Load a BM11 model");
    register_saturation_only<model::BM15>(module, "BM15", "Set a BM15 model", "Save a BM15 model", "Load a BM15 model");
}

void register_bm25l_bm25plus(py::module_& module) {
    register_delta_shift<model::BM25L>(module, "BM25L", "Set a BM25L model", "Save a BM25L model", "Load a BM25L model");
    register_delta_shift<model::BM25Plus>(module, "BM25Plus", "Set a BM25Plus model", "Save a BM25Plus model",
                                          "Load a BM25Plus model");
}

void register_bm25t(py::module_& module) {
    using model::BM25T;
    py::class_<BM25T, model::Base>(module, "BM25T")
        .def(py::init<>())
        .def("set_tf", &BM25T::set_tf, "Set term frequency values", "k"_a, "b"_a, "eps"_a, "max_iter"_a)
        .def(
            "compute_optimal_k",
            [](const BM25T& self, const std::string& word, double k, double sum_log_c, double eps,
               std::uint32_t max_iter) { return self.compute_optimal_k(word, k, sum_log_c, eps, max_iter); },
            "Compute the optimal k", "word"_a, "k"_a, "sum_log_c"_a, "eps"_a, "max_iter"_a)
        .def("set_model", &BM25T::set_model, "Set a BM25T model", "corpus"_a, "k"_a = 1.5, "b"_a = 0.75,
             "eps"_a = 0.05, "max_iter"_a = 100)
        .def("save_model", &BM25T::save_model, "Save a BM25T model", "filepath"_a)
        .def("load_model", &BM25T::load_model, "Load a BM25T model", "filepath"_a)
        .def_readwrite("k", &BM25T::k)
        .def_readwrite("b", &BM25T::b)
        .def_readwrite("eps", &BM25T::eps)
        .def_readwrite("max_iter", &BM25T::max_iter)
        .def_property(
            "optk_set", [](const BM25T& self) { return codec::to_python(self.optk_set(), self.vocabulary()); },
            &BM25T::set_optk_set);
}

void register_bm25f(py::module_& module) {
    using model::BM25F;
    using FieldDocuments = py::typing::List<py::typing::List<py::typing::Dict<py::str, py::str>>>;
    py::class_<BM25F, model::Base>(module, "BM25F")
        .def(py::init<>())
        .def("set_tf", &BM25F::set_tf, "Set term frequency values", "field_n"_a, "k"_a, "b"_a, "w"_a)
        .def("set_idf", &BM25F::set_idf, "Calculate the IDF values")
        .def("set_model", &BM25F::set_model, "Set a BM25F model", "corpus"_a, "k"_a = 1.5,
             "b"_a = std::vector<double>{0.75, 0.75}, "w"_a = std::vector<double>{3.0, 1.0})
        .def("save_model", &BM25F::save_model, "Save a BM25F model", "filepath"_a)
        .def("load_model", &BM25F::load_model, "Load a BM25F model", "filepath"_a)
        .def(
            "get_topk_docs",
            [](const BM25F& self, const core::TokenBatch& queries, const FieldDocumentList& docs,
               std::size_t n) -> FieldDocuments { return top_field_documents(self, queries, docs, n); },
            "Get top-k documents", "queries"_a, "docs"_a, "n"_a = 5)
        .def_readwrite("k", &BM25F::k)
        .def_readwrite("b", &BM25F::b)
        .def_readwrite("w", &BM25F::w)
        .def_property("field_avgdl", &BM25F::field_avgdl, &BM25F::set_field_avgdl)
        .def_property("field_dl", &BM25F::field_dl, &BM25F::set_field_dl)
        .def_property(
            "total_df", [](const BM25F& self) { return codec::to_python(self.total_df(), self.vocabulary()); },
            &BM25F::set_total_df)
        .def_property(
            "field_freq", [](const BM25F& self) { return codec::to_python(self.field_freq(), self.vocabulary()); },
            &BM25F::set_field_freq);
}

}  // namespace lexoran::binding
