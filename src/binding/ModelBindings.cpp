#include "binding/Casters.hpp"
#include "binding/Registration.hpp"
#include "model/BM25.hpp"

namespace lexoran::binding {

using namespace pybind11::literals;

void register_tfidf(py::module_&) {}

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

void register_bm11_bm15(py::module_&) {}
void register_bm25l_bm25plus(py::module_&) {}
void register_bm25t(py::module_&) {}
void register_bm25f(py::module_&) {}

}  // namespace lexoran::binding
