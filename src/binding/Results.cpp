#include "binding/Results.hpp"

#include "binding/DenseSizes.hpp"
#include "binding/Locking.hpp"
#include "binding/WorkRunner.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace lexoran::binding {

namespace {

// Turns a null from the C API into a C++ exception carrying the pending Python error.
// PyList_SET_ITEM checks nothing itself, so a null would otherwise end up as a list slot without
// an object.
PyObject* checked(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return object;
}

// Converting a later argument (n's __index__) can run Python code that changes docs after it was
// checked, so it is checked again once no Python code can run any more.
template <class Docs, class Load>
void require_unchanged(const Docs& docs, Load&& load) {
    // Loaded into a throwaway list: only the answer whether every entry still has the right type
    // matters, and docs itself stays as it was.
    Docs again;
    if (!load(docs.items, again))
        throw py::type_error("docs changed while the arguments were converted: its entries are no longer all " +
                             std::string(std::is_same_v<Docs, TextList> ? "str" : "dict[str, str]"));
}

// Looks up the ranked documents in docs. load is the type check to repeat, copy makes the object
// returned for one entry.
template <class Docs, class Load, class Copy>
py::list top_documents(const model::Base& model, const core::TokenBatch& queries, const Docs& docs, std::size_t n,
                       Load&& load, Copy&& copy) {
    // The ranking and the document count come from one reading of the model, so the size check
    // below compares docs with the same state that was ranked.
    const auto [ranked, doc_count] =
        run_reading(model, batch_plan("get_topk_docs", queries), [&](core::WorkControl* work) {
            return std::make_pair(model.get_topk(queries, n, core::TopKMethod::automatic, nullptr, work), model.doc_count());
        });
    // Document numbers index docs directly, so it must reach the model's last one. For a model of
    // 6 documents, 5 entries throw, while 7 pass and the seventh is never picked.
    if (docs.size() < doc_count)
        throw std::out_of_range("docs holds " + std::to_string(docs.size()) + " entries, fewer than the " +
                                std::to_string(doc_count) + " documents of the model");
    require_unchanged(docs, load);
    // The slots start out null, and a list with null slots can still be freed, so an exception
    // from copy() below leaks nothing.
    py::list result(ranked.size());
    for (std::size_t q = 0; q < ranked.size(); ++q) {
        py::list row(ranked[q].size());
        for (std::size_t i = 0; i < ranked[q].size(); ++i)
            PyList_SET_ITEM(row.ptr(), i, copy(docs.at(ranked[q][i].doc)).release().ptr());
        PyList_SET_ITEM(result.ptr(), q, row.release().ptr());
    }
    return result;
}

// The int objects of document indices for one batch of rankings: a document ranked by many
// queries (top-1,000 of a small corpus ranks most documents once a query) gets one object, shared
// by every row, as ints are immutable. A table over the documents is kept only where the batch
// ranks enough entries for it to pay; otherwise each entry gets its own object.
class IndexObjects {
public:
    IndexObjects(std::uint64_t largest_doc, std::size_t entries)
        : table_(largest_doc < kTableEntriesPerRanked * std::uint64_t{entries} ? largest_doc + 1 : 0, nullptr) {}
    IndexObjects(const IndexObjects&) = delete;
    IndexObjects& operator=(const IndexObjects&) = delete;
    ~IndexObjects() {
        for (PyObject* object : table_) Py_XDECREF(object);
    }

    // A new reference to the int `doc`.
    PyObject* get(std::uint32_t doc) {
        if (table_.empty()) return make(doc);
        PyObject*& kept = table_[doc];
        if (kept == nullptr) kept = make(doc);
        Py_INCREF(kept);
        return kept;
    }

private:
    // Signed conversion: its constructor has a fast path for values of one digit.
    static PyObject* make(std::uint32_t doc) { return checked(PyLong_FromLongLong(static_cast<long long>(doc))); }
    // A table of this many entries per ranked entry at most: clearing and releasing it then costs
    // less than the objects it saves when only some documents repeat.
    static constexpr std::uint64_t kTableEntriesPerRanked = 4;
    std::vector<PyObject*> table_;
};

}  // namespace

// Gives one dense row of floats per query, with a score for every document. Rows are first
// computed as C++ doubles, each with its shared score, then converted.
py::list scores(const model::Base& model, const core::TokenBatch& queries) {
    struct Row {
        std::vector<double> values;
        double shared;  // the score most documents share
    };
    const std::vector<Row> rows = run_reading(model, batch_plan("get_scores", queries), [&](core::WorkControl* work) {
        std::vector<Row> out;
        out.reserve(queries.rows.size());
        model.score_queries(
            queries,
            [&](const core::ListedScores& listed) {
                // Sized once the queries are resolved (which checks the members first).
                if (out.empty()) ensure_score_rows_fit(queries.rows.size(), model.doc_count(), true);
                Row& row = out.emplace_back(Row{std::vector<double>(model.doc_count()), listed.shared_score()});
                // Writes through a raw pointer, so the row must already have doc_count() values,
                // as the line above gives it.
                listed.write_dense(row.values.data());
            },
            work);
        return out;
    });
    py::list result(rows.size());
    for (std::size_t q = 0; q < rows.size(); ++q) {
        const std::vector<double>& dense = rows[q].values;
        py::list row(dense.size());
        // Most documents share one score; they can share one float object too.
        const double shared = rows[q].shared;
        PyObject* shared_object = checked(PyFloat_FromDouble(shared));
        // Owns the reference PyFloat_FromDouble returned, while each slot that uses the object
        // adds its own. With 1000 documents of which 990 have the shared score, the row needs 11
        // float objects instead of 1000.
        const py::object hold = py::reinterpret_steal<py::object>(shared_object);
        for (std::size_t d = 0; d < dense.size(); ++d) {
            PyObject* value;
            // Bits are compared rather than values, so 0.0 and -0.0 stay distinct, though == calls
            // them equal.
            if (core::same_bits(dense[d], shared)) {
                value = shared_object;
                Py_INCREF(value);
            } else {
                value = checked(PyFloat_FromDouble(dense[d]));
            }
            PyList_SET_ITEM(row.ptr(), d, value);
        }
        PyList_SET_ITEM(result.ptr(), q, row.release().ptr());
    }
    return result;
}

py::tuple top_scores_and_indices(const std::vector<std::vector<core::Ranked>>& ranked) {
    std::uint64_t largest_doc = 0;
    std::size_t entries = 0;
    for (const std::vector<core::Ranked>& row : ranked) {
        entries += row.size();
        for (const core::Ranked& entry : row) largest_doc = std::max<std::uint64_t>(largest_doc, entry.doc);
    }
    IndexObjects index_objects(largest_doc, entries);
    py::list all_scores(ranked.size());
    py::list all_indices(ranked.size());
    for (std::size_t q = 0; q < ranked.size(); ++q) {
        py::list row_scores(ranked[q].size());
        py::list row_indices(ranked[q].size());
        // Tied documents are neighbours in a ranking; they share one float object, as floats are
        // immutable. Many documents a query often means many ties.
        PyObject* previous = nullptr;
        for (std::size_t i = 0; i < ranked[q].size(); ++i) {
            const double score = ranked[q][i].score;
            PyObject* value;
            if (previous != nullptr && core::same_bits(score, ranked[q][i - 1].score)) {
                value = previous;
                Py_INCREF(value);
            } else {
                value = checked(PyFloat_FromDouble(score));
            }
            PyList_SET_ITEM(row_scores.ptr(), i, value);
            previous = value;
            PyList_SET_ITEM(row_indices.ptr(), i, index_objects.get(ranked[q][i].doc));
        }
        PyList_SET_ITEM(all_scores.ptr(), q, row_scores.release().ptr());
        PyList_SET_ITEM(all_indices.ptr(), q, row_indices.release().ptr());
    }
    return py::make_tuple(all_scores, all_indices);
}

py::list top_texts(const model::Base& model, const core::TokenBatch& queries, const TextList& docs, std::size_t n) {
    return top_documents(model, queries, docs, n, load_text_list, [](py::handle text) { return text_to_str(text); });
}

py::list top_field_documents(const model::Base& model, const core::TokenBatch& queries,
                             const FieldDocumentList& docs, std::size_t n) {
    return top_documents(model, queries, docs, n, load_field_documents,
                         [](py::handle document) { return field_document_copy(document); });
}

py::list texts_to_list(const TextList& texts) {
    py::list list(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) PyList_SET_ITEM(list.ptr(), i, text_to_str(texts.at(i)).release().ptr());
    return list;
}

}  // namespace lexoran::binding
