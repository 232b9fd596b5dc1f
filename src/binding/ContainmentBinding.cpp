// Which documents hold a query's words, for the retriever's rule that a hit contains one: private
// functions of the module, read under the model's lock like any query.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "binding/Casters.hpp"
#include "binding/Locking.hpp"
#include "binding/TextCorpus.hpp"
#include "core/retrieval/Containment.hpp"
#include "model/Base.hpp"

namespace lexoran::binding {

using namespace pybind11::literals;

namespace {

using Indices = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Gives one array per query, in query order. They are separate arrays because the number of
// matching documents differs from query to query.
py::list documents_containing(const model::Base& self, const core::TokenBatch& queries) {
    // The lambda handles native data only; the Python arrays are built from its result after the
    // locked read has ended.
    const std::vector<std::vector<std::uint32_t>> found = read_locked(self, [&] {
        self.check_mapped();
        const std::vector<const core::DocTermMatrix*> fields = self.field_counts();
        return core::documents_containing({self.index(), fields}, core::own_term_sets(self.index(), queries));
    });
    py::list out;
    for (const std::vector<std::uint32_t>& docs : found) {
        // A query without matches gets an array of length zero, so positions in the list still
        // line up with the queries.
        py::array_t<std::int64_t> array(static_cast<py::ssize_t>(docs.size()));
        std::int64_t* data = array.mutable_data();
        for (std::size_t i = 0; i < docs.size(); ++i) data[i] = docs[i];
        out.append(std::move(array));
    }
    return out;
}

py::array_t<bool> contains_any(const model::Base& self, const core::TokenBatch& queries, const Indices& indices) {
    // The number of dimensions is tested first, since shape(0) can only be asked of an array that
    // has that axis.
    if (indices.ndim() != 2 || static_cast<std::size_t>(indices.shape(0)) != queries.rows.size())
        throw py::value_error("indices must be a two-dimensional array with one row per query");
    const auto n = static_cast<std::size_t>(indices.shape(1));
    py::array_t<bool> out({indices.shape(0), indices.shape(1)});
    // One byte per cell rather than vector<bool>, which packs its bits and has no data() pointer
    // to hand to the core function.
    std::vector<std::uint8_t> holds(queries.rows.size() * n);
    // The Indices type makes pybind11 deliver contiguous int64 rows, so the matrix can be read as
    // one flat block. With n = 3, column 1 of query 1 is data[1 * 3 + 1] = data[4], and holds and
    // out use the same layout.
    const std::int64_t* data = indices.data();
    read_locked(self, [&] {
        self.check_mapped();
        const std::vector<const core::DocTermMatrix*> fields = self.field_counts();
        core::contains_any({self.index(), fields}, core::own_term_sets(self.index(), queries), data, n, holds.data());
    });
    bool* target = out.mutable_data();
    for (std::size_t i = 0; i < holds.size(); ++i) target[i] = holds[i] != 0;
    return out;
}

}  // namespace

void register_containment(py::module_& module) {
    module.def("_documents_containing", documents_containing,
               "For each query, the indices (ascending) of the documents that hold any of its tokens",
               "model"_a, "queries"_a);
    module.def("_contains_any", contains_any,
               "Whether each document of indices (one row per query; -1 for none) holds any token of its query",
               "model"_a, "queries"_a, "indices"_a);
}

}  // namespace lexoran::binding
