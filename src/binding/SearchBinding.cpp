// Base.search and Base.score_matrix: NumPy results, optional document filters, batches spread
// over threads. The subset is converted completely while the interpreter lock is held. search
// checks, resolves and ranks under one holding of the object's lock, into buffers of its own that
// are copied into NumPy arrays (which own their data) once it is given back; score_matrix's arrays are allocated before the object's lock is taken and filled under it.
#include "binding/SearchBinding.hpp"

#include <pybind11/numpy.h>
#include <pybind11/typing.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "binding/Casters.hpp"
#include "binding/DenseSizes.hpp"
#include "binding/IntArgument.hpp"
#include "binding/Locking.hpp"
#include "binding/WorkRunner.hpp"
#include "core/retrieval/DocumentFilter.hpp"
#include "core/util/ParallelFor.hpp"
#include "model/Base.hpp"

namespace lexoran::binding {

namespace {

using model::Base;
using namespace pybind11::literals;
using FloatRows = py::array_t<double>;
using IndexRows = py::array_t<std::int64_t>;

bool is_list_or_tuple(py::handle object) { return PyList_Check(object.ptr()) || PyTuple_Check(object.ptr()); }

// What can be a subset of its own inside a per-query list: any sequence (array, list, tuple,
// range…) but a string.
bool is_subset_like(py::handle object) {
    return PySequence_Check(object.ptr()) && !PyUnicode_Check(object.ptr()) && !PyBytes_Check(object.ptr()) &&
           !PyByteArray_Check(object.ptr());
}

template <class T>
auto contiguous(const py::array& array) {
    return py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
}

// One query's subset: a boolean mask, or integer document indices (array, list or tuple).
core::DocumentFilter to_filter(py::handle subset, const std::string& owner) {
    // numpy would make an empty list an array of float64: it is an empty list of indices.
    if (!py::isinstance<py::array>(subset) && is_subset_like(subset) && py::len(subset) == 0)
        return core::DocumentFilter::from_indices(std::span<const std::int64_t>{});
    const py::array array = py::module_::import("numpy").attr("asarray")(subset);
    const char kind = array.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u')
        throw py::value_error(owner + " must hold booleans (a mask) or integers (document indices), not " +
                              py::str(array.dtype()).cast<std::string>());
    if (array.ndim() != 1)
        throw py::value_error(owner + " must be one-dimensional (a mask or a list of document indices), not " +
                              std::to_string(array.ndim()) + "-dimensional");
    const auto count = static_cast<std::size_t>(array.size());
    switch (kind) {
        case 'b': {
            const auto mask = contiguous<bool>(array);
            // numpy keeps each flag in one byte, 0 or 1.
            return core::DocumentFilter::from_mask({reinterpret_cast<const std::uint8_t*>(mask.data()), count});
        }
        case 'i': {
            const auto indices = contiguous<std::int64_t>(array);
            return core::DocumentFilter::from_indices(std::span<const std::int64_t>{indices.data(), count});
        }
        default: {
            const auto indices = contiguous<std::uint64_t>(array);
            return core::DocumentFilter::from_indices(std::span<const std::uint64_t>{indices.data(), count});
        }
    }
}

// Per query when it is a two-dimensional array or a list (tuple) with a sequence among its entries;
// otherwise one subset for every query.
core::QueryFilters to_filters(const py::object& subset, std::size_t query_count) {
    core::QueryFilters filters;
    if (subset.is_none()) return filters;
    bool per_query = false;
    if (py::isinstance<py::array>(subset)) {
        per_query = py::reinterpret_borrow<py::array>(subset).ndim() == 2;
    } else if (is_list_or_tuple(subset)) {
        for (const py::handle entry : subset)
            if (is_subset_like(entry)) {
                per_query = true;
                break;
            }
    }
    if (!per_query) {
        filters.filters.push_back(to_filter(subset, "subset"));
        return filters;
    }
    const py::sequence subsets = py::reinterpret_borrow<py::sequence>(subset);
    if (subsets.size() != query_count)
        throw py::value_error("subset gives " + std::to_string(subsets.size()) + " per-query subsets for " +
                              std::to_string(query_count) + " queries; it needs one per query");
    filters.per_query = true;
    filters.filters.reserve(query_count);
    for (std::size_t q = 0; q < query_count; ++q)
        filters.filters.push_back(to_filter(subsets[q], "subset of query " + std::to_string(q)));
    return filters;
}

using Count = IntArgument<std::size_t>;

// A fresh array of `rows` rows of `columns`, holding a copy of `data`.
template <class T>
py::array_t<T> copied_rows(const T* data, py::ssize_t rows, py::ssize_t columns) {
    py::array_t<T> out({rows, columns});
    if (rows * columns != 0) std::memcpy(out.mutable_data(), data, static_cast<std::size_t>(rows * columns) * sizeof(T));
    return out;
}

py::typing::Tuple<FloatRows, IndexRows> search(const Base& self, const core::TokenBatch& queries, const Count& count,
                                               const py::object& subset, const Threads& threads_argument,
                                               const py::object& show_progress) {
    const std::size_t n = count.get("n", "an int");
    const std::size_t workers = thread_count(threads_argument);
    const core::QueryFilters filters = to_filters(subset, queries.rows.size());
    const std::size_t cells = queries.rows.size() * n;
    std::unique_ptr<double[]> scores;
    std::unique_ptr<std::int64_t[]> indices;
    run_reading(self, batch_plan("search", queries, show_progress), [&](core::WorkControl* work) {
        // An n past the document count fails before an output of its size is allocated, with
        // search's own errors in search's order (the queries first).
        if (n > self.doc_count()) self.check_search(queries, n);
        scores = std::make_unique_for_overwrite<double[]>(cells);
        indices = std::make_unique_for_overwrite<std::int64_t[]>(cells);
        self.search(queries, n, filters, workers, scores.get(), indices.get(), work);
    });
    const auto rows = static_cast<py::ssize_t>(queries.rows.size());
    const auto columns = static_cast<py::ssize_t>(n);
    return py::make_tuple(copied_rows(scores.get(), rows, columns), copied_rows(indices.get(), rows, columns));
}

FloatRows score_matrix(const Base& self, const core::TokenBatch& queries, const Threads& threads_argument,
                       const py::object& show_progress) {
    const std::size_t workers = thread_count(threads_argument);
    const auto rows = static_cast<py::ssize_t>(queries.rows.size());
    while (true) {
        const std::size_t doc_count = read_locked(self, [&] {
            self.check_search(queries, 0);
            return self.doc_count();
        });
        ensure_score_rows_fit(queries.rows.size(), doc_count, false);
        FloatRows out({rows, static_cast<py::ssize_t>(doc_count)});
        double* const data = out.mutable_data();
        const bool filled = run_reading(self, batch_plan("score_matrix", queries, show_progress), [&](core::WorkControl* work) {
            if (self.doc_count() != doc_count) return false;  // doc_n was written meanwhile
            self.score_matrix(queries, workers, data, work);
            return true;
        });
        if (filled) return out;
    }
}

}  // namespace

void register_search(py::class_<Base>& base) {
    base.def("search", search, "Get top-k scores and indices as arrays", "queries"_a, "n"_a = 10, py::kw_only(),
             "subset"_a = py::none(), "threads"_a = py::none(), "show_progress"_a = py::none());
    base.def("score_matrix", score_matrix, "Get scores for queries as an array", "queries"_a, py::kw_only(),
             "threads"_a = py::none(), "show_progress"_a = py::none());
}

}  // namespace lexoran::binding
