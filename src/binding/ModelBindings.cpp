/*
 * Registers the ranking models as Python classes on a module. Models whose interface follows
 * entirely from a parameter table share register_model; TFIDF, BM25T and BM25F are spelled out
 * because they have no table-driven methods or add members of their own. Small changes go through
 * writer or write_locked, builds through run_build, and attribute reads through reader, which
 * copies under the shared lock and converts to Python afterwards. model::Base must be registered
 * with pybind11 before any of these functions runs, since it is the declared parent of each class.
 */
#include <pybind11/typing.h>

#include "binding/Casters.hpp"
#include "binding/CorpusEdits.hpp"
#include "binding/FilePath.hpp"
#include "binding/IndexFiles.hpp"
#include "binding/Locking.hpp"
#include "binding/ModelFiles.hpp"
#include "binding/ParameterBinding.hpp"
#include "binding/Registration.hpp"
#include "binding/Results.hpp"
#include "binding/ShardHooks.hpp"
#include "binding/WorkRunner.hpp"
#include "model/BM11.hpp"
#include "model/BM15.hpp"
#include "model/BM25.hpp"
#include "model/BM25F.hpp"
#include "model/BM25L.hpp"
#include "model/BM25Plus.hpp"
#include "model/BM25T.hpp"
#include "model/TfIdf.hpp"
#include "binding/files/MemberCodec.hpp"
#include "binding/files/ModelFile.hpp"

namespace lexoran::binding {

using namespace pybind11::literals;
namespace codec = files::codec;

namespace {

template <class Model>
void def_files(ModelClass<Model>& cls, const char* save_doc, const char* load_doc) {
    cls.def("save_model", save_model<Model>, save_doc, "filepath"_a).def("load_model", load_model<Model>, load_doc, "filepath"_a);
    // The Python class name is also the name index files are saved under, so a new class must be
    // listed in kIndexClasses too, or lexoran.load_index refuses its files as an unknown class.
    // The temporary string ends with this statement; def_index_files copies it before its lambdas
    // capture it.
    def_index_files<Model>(cls, py::str(cls.attr("__name__")).cast<std::string>().c_str());
}

// A single-field model with parameters: set_tf, set_model, files and attributes from its table.
template <class Model>
ModelClass<Model> register_model(py::module_& module, const char* name, const char* set_doc, const char* save_doc,
                                 const char* load_doc) {
    ModelClass<Model> cls(module, name);
    // The constructor without arguments is needed beyond user code: load_as_saved_class calls the
    // class with none before filling the new object from the file.
    cls.def(py::init<>());
    def_set_tf<Model>(cls);
    def_set_model<Model, core::TokenBatch>(cls, set_doc);
    def_files<Model>(cls, save_doc, load_doc);
    def_corpus_edits<Model, core::TokenBatch>(cls);
    def_parameters<Model>(cls);
    return cls;
}

}  // namespace

void register_tfidf(py::module_& module) {
    using model::TFIDF;
    // TFIDF takes no parameters with its corpus, so set_tf and set_model are bound by hand, and
    // def_parameters, which would also add a __repr__, is not called.
    ModelClass<TFIDF> cls(module, "TFIDF");
    cls.def(py::init<>())
        .def("set_tf", writer(&TFIDF::set_tf), "Set term frequency values")
        .def("set_idf", writer(&TFIDF::set_idf), "Calculate the IDF values")
        .def(
            "set_model",
            [](TFIDF& self, core::TokenBatch corpus) {
                // The plan is an argument, so it is made while the corpus is still whole; the
                // lambda moves the corpus away only once run_build calls it.
                run_build(self, build_plan("TFIDF: build", corpus), [&] { self.set_model(std::move(corpus)); });
            },
            "Set a TF-IDF model", "corpus"_a);
    def_files<TFIDF>(cls, "Save a TF-IDF model", "Load a TF-IDF model");
    def_corpus_edits<TFIDF, core::TokenBatch>(cls);
}

void register_bm25(py::module_& module) {
    register_model<model::BM25>(module, "BM25", "Set a BM25 model", "Save a BM25 model", "Load a BM25 model");
}

void register_bm11_bm15(py::module_& module) {
    register_model<model::BM11>(module, "BM11", "Set a BM11 model", "Save a BM11 model", "Load a BM11 model");
    register_model<model::BM15>(module, "BM15", "Set a BM15 model", "Save a BM15 model", "Load a BM15 model");
}

void register_bm25l_bm25plus(py::module_& module) {
    register_model<model::BM25L>(module, "BM25L", "Set a BM25L model", "Save a BM25L model", "Load a BM25L model");
    register_model<model::BM25Plus>(module, "BM25Plus", "Set a BM25Plus model", "Save a BM25Plus model",
                                    "Load a BM25Plus model");
}

void register_bm25t(py::module_& module) {
    using model::BM25T;
    ModelClass<BM25T> cls(module, "BM25T");
    cls.def(py::init<>());
    def_set_tf<BM25T>(cls);
    // The iteration concerns a single word, so long_iteration gets one term and turns true from
    // max_iter = 5,000,000 up. The call only reads the model, hence run_reading and a const self.
    cls.def(
        "compute_optimal_k",
        [](const BM25T& self, const std::string& word, double k, double sum_log_c, double eps, std::uint32_t max_iter) {
            // The iteration alone may run for hours: watched unless max_iter keeps it short; no bar.
            return run_reading(self, {"BM25T: optimal k", "step", 0, long_iteration(1, max_iter), py::handle(Py_False)},
                               [&](core::WorkControl* work) {
                                   return self.compute_optimal_k(word, k, sum_log_c, eps, max_iter, work);
                               });
        },
        "Compute the optimal k", "word"_a, "k"_a, "sum_log_c"_a, "eps"_a, "max_iter"_a);
    def_set_model<BM25T, core::TokenBatch>(cls, "Set a BM25T model");
    def_files<BM25T>(cls, "Save a BM25T model", "Load a BM25T model");
    def_corpus_edits<BM25T, core::TokenBatch>(cls);
    def_parameters<BM25T>(cls);
    // The ids in this member mean nothing without their vocabulary, so term_reader copies both
    // under one shared lock. Returning auto& leaves that copy to make_pair instead of making an
    // extra one first.
    cls.def_property("optk_set", term_reader<BM25T>([](const BM25T& s) -> auto& { return s.optk_set(); }),
                     writer(&BM25T::set_optk_set));
    def_shard_hooks(cls);
}

void register_bm25f(py::module_& module) {
    using model::BM25F;
    using FieldDocuments = py::typing::List<py::typing::List<py::typing::Dict<py::str, py::str>>>;
    ModelClass<BM25F> cls(module, "BM25F");
    cls.def(py::init<>())
        .def(
            "set_tf",
            [](BM25F& self, std::size_t field_n, double k, std::vector<double> b, std::vector<double> w) {
                // set_tf takes field_n beside the parameters, which def_set_tf could not pass, so
                // it is bound here. The braces fill the parameters in the order k, b, w.
                write_locked(self, [&] { self.set_tf(field_n, {k, std::move(b), std::move(w)}); });
            },
            "Set term frequency values", "field_n"_a, "k"_a, "b"_a, "w"_a)
        .def("set_idf", writer(&BM25F::set_idf), "Calculate the IDF values");
    def_set_model<BM25F, core::FieldTokenBatch>(cls, "Set a BM25F model");
    def_files<BM25F>(cls, "Save a BM25F model", "Load a BM25F model");
    def_corpus_edits<BM25F, core::FieldTokenBatch>(cls);
    // The declared return type gives the Python signature its nested list and dict types; pybind11
    // does not check the contents against it.
    cls.def(
        "get_topk_docs",
        [](const BM25F& self, const core::TokenBatch& queries, const FieldDocumentList& docs,
           std::size_t n) -> FieldDocuments { return top_field_documents(self, queries, docs, n); },
        "Get top-k documents", "queries"_a, "docs"_a, "n"_a = 5);
    def_parameters<BM25F>(cls);
    // These members need no vocabulary to be read, so the conversion step hands the copy on
    // unchanged and pybind11 converts it. The read lambdas return by value, which makes that copy
    // while the lock is still held.
    auto same = [](const auto& value) { return value; };
    cls.def_property("field_avgdl", reader<BM25F>([](const BM25F& s) { return s.field_avgdl(); }, same),
                     writer(&BM25F::set_field_avgdl))
        .def_property("field_dl", reader<BM25F>([](const BM25F& s) { return s.field_dl(); }, same),
                      writer(&BM25F::set_field_dl))
        .def_property("total_df", term_reader<BM25F>([](const BM25F& s) -> auto& { return s.total_df(); }),
                      writer(&BM25F::set_total_df))
        .def_property("field_freq", term_reader<BM25F>([](const BM25F& s) -> auto& { return s.field_freq(); }),
                      writer(&BM25F::set_field_freq));
    def_shard_hooks(cls);
}

}  // namespace lexoran::binding
