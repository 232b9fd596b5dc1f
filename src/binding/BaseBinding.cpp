/*
 * Exposes model::Base to Python: building, scoring, ranking, file methods, pickling, and the
 * statistics as properties. The bindings mostly convert arguments and results and leave the work
 * to helpers: reads go to ones such as run_reading, read_locked and reader, changes to run_build
 * and writer. A new method should pick its wrapper by the same split. The exception translator is
 * installed separately and applies to whatever these calls throw.
 */
#include <pybind11/typing.h>

#include "binding/Casters.hpp"
#include "binding/DenseSizes.hpp"
#include "binding/FilePath.hpp"
#include "binding/IndexFiles.hpp"
#include "binding/Locking.hpp"
#include "binding/ModelFiles.hpp"
#include "binding/ModelRepr.hpp"
#include "binding/Registration.hpp"
#include "binding/Results.hpp"
#include "binding/SearchBinding.hpp"
#include "binding/WorkRunner.hpp"
#include "model/Base.hpp"
#include "model/Errors.hpp"
#include "binding/files/CorpusFile.hpp"
#include "binding/files/MemberCodec.hpp"
#include "binding/files/ModelFile.hpp"

#include <string_view>

namespace lexoran::binding {

using model::Base;
using Scores = py::typing::List<py::typing::List<float>>;
using Indices = py::typing::List<py::typing::List<int>>;
using Texts = py::typing::List<py::typing::List<py::str>>;
using namespace pybind11::literals;
namespace codec = files::codec;

// The translator joins pybind11's own list instead of the module, so the argument is unused. An
// exception that no catch here takes, or that is thrown again, leaves the lambda, and pybind11
// then tries the next translator.
void register_errors(py::module_&) {
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const model::UnknownTerm& error) {
            // Bytes that are not valid UTF-8 become lone surrogates, so the KeyError still carries
            // the exact term and encoding it the same way gives the bytes back. If the decoding
            // itself fails, its own error stays pending.
            const py::object term = py::reinterpret_steal<py::object>(
                PyUnicode_DecodeUTF8(error.term.data(), static_cast<Py_ssize_t>(error.term.size()), "surrogateescape"));
            if (term) PyErr_SetObject(PyExc_KeyError, term.ptr());
        } catch (const model::FileError& error) {
            PyErr_SetString(PyExc_ValueError, error.what());
        } catch (const std::runtime_error& error) {
            // pybind11 reports a list or dict it could not allocate as a RuntimeError over the
            // MemoryError the interpreter raised: the MemoryError is what happened.
            if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError) ||
                !std::string_view(error.what()).starts_with("Could not allocate"))
                throw;
        }
    });
}

void register_base(py::module_& module) {
    py::class_<Base> base(module, "Base");
    base
        .def(py::init<>())
        .def(
            "init",
            [](Base& self, core::TokenBatch corpus) {
                // The plan is an argument and so is computed before run_build can run the lambda.
                // That order matters, because the lambda moves the corpus away and leaves nothing
                // to plan from.
                run_build(self, build_plan("init", corpus), [&] { self.init(std::move(corpus)); });
            },
            "Initialize the corpus", "corpus"_a)
        .def("set_idf", writer(&Base::set_idf), "Calculate the IDF values")
        .def(
            "get_scores", [](const Base& self, const core::TokenBatch& queries) -> Scores { return scores(self, queries); },
            "Get scores for queries", "queries"_a)
        .def(
            "get_topk",
            [](const Base& self, const core::TokenBatch& queries, std::size_t n) -> py::typing::Tuple<Scores, Indices> {
                return top_scores_and_indices(run_reading(self, batch_plan("get_topk", queries), [&](core::WorkControl* work) {
                    return self.get_topk(queries, n, core::TopKMethod::automatic, nullptr, work);
                }));
            },
            "Get top-k scores and indices", "queries"_a, "n"_a = 5)
        .def(
            "_get_topk_by",
            // For tests: get_topk by one forced method, plus the method that answered each query.
            [](const Base& self, const core::TokenBatch& queries, std::size_t n, const std::string& method) {
                using core::TopKMethod;
                // Read both ways: from name to method for the request, and from method to name for
                // the report. A method without an entry would be dropped from the returned names,
                // which would then no longer line up with the queries.
                constexpr std::pair<std::string_view, TopKMethod> kNames[] = {
                    {"automatic", TopKMethod::automatic}, {"walk", TopKMethod::walk}, {"sweep", TopKMethod::sweep}, {"quantized", TopKMethod::quantized}, {"full_array", TopKMethod::full_array}, {"listed", TopKMethod::listed}};
                const std::pair<std::string_view, TopKMethod>* forced = nullptr;
                for (const auto& entry : kNames)
                    if (entry.first == method) forced = &entry;
                // The name is checked before any query is ranked, so a misspelt one costs nothing.
                if (forced == nullptr) throw py::value_error("unknown top-n method '" + method + "'");
                std::vector<TopKMethod> answered;
                const py::tuple ranked = top_scores_and_indices(
                    read_locked(self, [&] { return self.get_topk(queries, n, forced->second, &answered); }));
                py::list names;
                for (const TopKMethod used : answered)
                    for (const auto& entry : kNames)
                        if (entry.second == used) names.append(py::str(entry.first.data(), entry.first.size()));
                return py::make_tuple(ranked[0], ranked[1], names);
            },
            "queries"_a, "n"_a, "method"_a)
        .def(
            "get_topk_docs",
            [](const Base& self, const core::TokenBatch& queries, const TextList& docs, std::size_t n) -> Texts {
                return top_texts(self, queries, docs, n);
            },
            "Get top-k documents", "queries"_a, "docs"_a, "n"_a = 5)
        .def(
            "save_corpus",
            [](const Base&, const FilePath& filepath, const TextList& corpus) {
                // The model takes no part in this: only the path and the texts are used, so it
                // needs no lock on the object.
                files::corpus_file::save(filepath, texts_to_list(corpus));
            },
            "Save a corpus", "filepath"_a, "corpus"_a)
        .def(
            "load_corpus",
            [](const Base&, const FilePath& filepath) -> py::list {
                // release() gives up the reference and reinterpret_steal takes it over, so the
                // count stays balanced. The type is not checked on the way: corpus_file::load has
                // to return a list.
                return py::reinterpret_steal<py::list>(files::corpus_file::load(filepath).release());
            },
            "Save a corpus", "filepath"_a)
        .def("set_tf", writer(&Base::set_tf_slot), "Set term frequency values", "k"_a, "b"_a)
        .def(
            "set_model",
            [](Base& self, core::TokenBatch corpus, double k, double b) {
                // As in init, the corpus must be planned before it is moved. It is held by this
                // call and captured by reference, so the lambda must not outlive the call.
                run_build(self, build_plan("build", corpus), [&] { self.set_model_slot(std::move(corpus), k, b); });
            },
            "Set a model", "corpus"_a, "k"_a, "b"_a)
        .def("save_model", save_model<Base>, "Save a model", "filepath"_a)
        .def("load_model", load_model<Base>, "Load a model", "filepath"_a);
    def_index_files<Base>(base, "Base");
    // Protocols 0 and 1 would rebuild the object through a base class that pybind11 cannot make.
    base.def("__reduce_ex__", [](const py::object& self, int protocol) -> py::object {
        // Setting the Python error first and then throwing error_already_set carries PicklingError
        // through the C++ frames unchanged.
        if (protocol < 2) {
            PyErr_SetString(py::module_::import("pickle").attr("PicklingError").ptr(),
                            "lexoran objects are pickled with protocol 2 or higher");
            throw py::error_already_set();
        }
        // Called through `object` explicitly: looking the method up on self would find this
        // override again and recurse without end.
        return py::module_::import("builtins").attr("object").attr("__reduce_ex__")(self, protocol);
    });
    register_search(base);
    base.def("__repr__", [](const py::object& self) {
        // The size is an argument of model_repr, so the locked read is over before the text is put
        // together.
        const Base& model = self.cast<const Base&>();
        return model_repr(self, read_locked(model, [&] { return model_size(model); }), {});
    });
    // A reader has two steps, one that picks the value from the model and one that turns it into
    // what Python receives. For doc_n and avgdl the second step passes the number on unchanged.
    base.def_property("doc_n", reader<Base>([](const Base& s) { return s.doc_count(); }, [](std::size_t v) { return v; }),
                      writer(&Base::set_doc_count))
        .def_property("avgdl", reader<Base>([](const Base& s) { return s.avgdl(); }, [](double v) { return v; }),
                      writer(&Base::set_avgdl))
        .def_property("dl", reader<Base>([](const Base& s) { return s.dl(); }, to_list), writer(&Base::set_dl))
        .def_property("df", term_reader<Base>([](const Base& s) -> auto& { return s.df(); }), writer(&Base::set_df))
        .def_property("idf", term_reader<Base>([](const Base& s) -> auto& { return s.idf(); }),
                      writer(&Base::set_idf_table))
        .def_property("tf", term_reader<Base>([](const Base& s) -> auto& {
                          // This check needs only the model, so it runs before the table is
                          // fetched, and a failure leaves before tf() is called.
                          ensure_tf_fits(s);
                          return s.tf();
                      }),
                      writer(&Base::set_tf_table))
        .def_property("freq", term_reader<Base>([](const Base& s) {
                          // Unlike tf, the check here needs the matrix itself, so freq() comes
                          // first. `rows` is local, so the lambda returns it by value; the auto&
                          // used for the other tables would leave a dangling reference.
                          core::DocTermMatrix rows = s.freq();
                          ensure_freq_fits(rows);
                          return rows;
                      }),
                      writer(&Base::set_freq));
}

}  // namespace lexoran::binding
