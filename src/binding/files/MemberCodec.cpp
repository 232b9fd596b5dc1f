/*
 * Converts between Python containers and the core's term tables, weight columns and document rows,
 * in both directions. Writing looks each term id up in the vocabulary passed in and uses the term
 * as a str key; reading interns the keys of a dict into a term set of its own, whose ids then
 * place the values. A value of the wrong type or range leaves as py::cast_error with the Python
 * error cleared, while an interrupt or a failed allocation leaves as py::error_already_set.
 * Results are built apart and returned whole, so a throw midway hands the caller nothing partial.
 * The interpreter lock must be held throughout.
 */
#include "binding/files/MemberCodec.hpp"

#include <limits>
#include <string>

namespace lexoran::binding::files::codec {

namespace {

// Takes over a new reference. Null is taken to mean that the C API call has set a Python error,
// which the exception then carries.
py::object steal_or_throw(PyObject* object) {
    if (object == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

// str and bytes are sequences to Python too, but reading them item by item would turn a text given
// by mistake into a list. A dict is no sequence here and fails as well.
bool is_vector_like(py::handle value) {
    return PySequence_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr());
}

// A list or tuple view of a sequence (the object itself for lists and tuples).
py::object fast_sequence(py::handle value, const char* cpp_type) {
    if (!is_vector_like(value)) cast_failure(value, cpp_type);
    // Any other sequence is copied into a new list, which may run its Python code; an error raised
    // there is dropped in favour of the cast failure.
    PyObject* fast = PySequence_Fast(value.ptr(), "expected a sequence");
    if (fast == nullptr) {
        PyErr_Clear();
        cast_failure(value, cpp_type);
    }
    return py::reinterpret_steal<py::object>(fast);
}

// Conversions of whole members run for seconds on large models with the interpreter lock held:
// Ctrl-C is taken every `period` steps (before the object or a file changes, so nothing does).
inline void take_signals_every(std::size_t step, std::size_t period) {
    // Fires on the last step of each period: with 4096, first at step 4095, so shorter loops never
    // pay for the check.
    if (step % period == period - 1 && PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Visits the items of a sequence, each held by a strong reference: converting an item may run
// Python code that changes the sequence.
template <class Visit>
void for_each_item(py::handle value, const char* cpp_type, Visit&& visit) {
    const py::object seq = fast_sequence(value, cpp_type);
    // The size is read again on each pass: a list is walked in place, and visit may run code that
    // shortens it.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.ptr()); ++i) {
        const py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(seq.ptr(), i));
        visit(item);
        take_signals_every(static_cast<std::size_t>(i), 4096);
    }
}

// Visits the (key, value) pairs of a dict from a snapshot, for the same reason.
template <class Visit>
void for_each_pair(py::handle dict, Visit&& visit) {
    // The list owns its pair tuples and they own key and value, so the bare handles given to visit
    // stay valid even if the dict drops the entry meanwhile.
    const py::object items = steal_or_throw(PyDict_Items(dict.ptr()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
        visit(py::handle(PyTuple_GET_ITEM(pair, 0)), py::handle(PyTuple_GET_ITEM(pair, 1)));
        // A shorter period than for list items, since one value here may be a whole column.
        take_signals_every(static_cast<std::size_t>(i), 256);
    }
}

// Floats are refused even when integral (3.0), so nothing is truncated silently. Other numbers go
// through PyNumber_Long, and as_int keeps that new integer alive until it has been read. A bool is
// a Python int, so True gives 1.
std::uint64_t to_u64(py::handle value, std::uint64_t max, const char* cpp_type) {
    PyObject* object = value.ptr();
    if (PyFloat_Check(object)) cast_failure(value, cpp_type);
    py::object as_int;
    if (!PyLong_Check(object)) {
        if (!PyNumber_Check(object)) cast_failure(value, cpp_type);
        PyObject* converted = PyNumber_Long(object);
        if (converted == nullptr) {
            PyErr_Clear();
            cast_failure(value, cpp_type);
        }
        as_int = py::reinterpret_steal<py::object>(converted);
        object = converted;
    }
    const unsigned long long result = PyLong_AsUnsignedLongLong(object);
    // All bits set is both the error mark and the valid value 2^64 - 1; only a pending error tells
    // them apart. Negative and larger numbers end here.
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        cast_failure(value, cpp_type);
    }
    // Without this bound the caller's narrowing cast would wrap: 4294967296 would become 0 as an
    // unsigned int.
    if (result > max) cast_failure(value, cpp_type);
    return result;
}

}  // namespace

// Never returns, and callers rely on that to go on without a branch. They clear a pending Python
// error first, so that only the C++ exception is in flight. A str where a number belongs reads
// "... of type <class 'str'> to C++ type 'double'".
void cast_failure(py::handle value, const char* cpp_type) {
    throw py::cast_error("Unable to cast Python instance of type " +
                         py::str(py::type::handle_of(value)).cast<std::string>() + " to C++ type '" + cpp_type + "'");
}

// Strict decoding raises UnicodeDecodeError for bytes that are not UTF-8; replacing them could
// make two different terms the same dict key.
py::str term_to_python(std::string_view bytes) {
    return py::reinterpret_steal<py::str>(
        steal_or_throw(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict")).release());
}

py::list to_python(const std::vector<std::uint32_t>& values) {
    py::list list(values.size());
    // PyList_SET_ITEM takes over the reference, hence the release(); the slots of a new list are
    // empty, so nothing is overwritten.
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.ptr(), i, steal_or_throw(PyLong_FromUnsignedLong(values[i])).release().ptr());
    return list;
}

py::list to_python(const std::vector<double>& values) {
    py::list list(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.ptr(), i, steal_or_throw(PyFloat_FromDouble(values[i])).release().ptr());
    return list;
}

py::dict to_python(const core::TermTable<double>& table, const core::Vocabulary& vocabulary) {
    py::dict dict;
    table.for_each([&](core::TermId id, double value) {
        const py::object number = steal_or_throw(PyFloat_FromDouble(value));
        // Unlike PyList_SET_ITEM, PyDict_SetItem takes references of its own, so the temporaries
        // here still release theirs.
        if (PyDict_SetItem(dict.ptr(), term_to_python(vocabulary.term(id)).ptr(), number.ptr()) != 0)
            throw py::error_already_set();
    });
    return dict;
}

// Lays down three layers, later ones winning: the fill everywhere, the profile's entries, then the
// column's own. With size 4, fill 0.5, profile entry 1 = 0.9 and own entry 3 = 2.0, the list is
// [0.5, 0.9, 0.5, 2.0].
py::list column_to_python(const core::WeightColumn& column) {
    // Floats are immutable, so every entry equal to the fill can share one object.
    const std::size_t size = column.size();
    py::list list(size);
    // An empty column returns before its profile is dereferenced.
    if (size == 0) return list;
    const core::SparseVector& base = *column.profile();
    const py::object fill = steal_or_throw(PyFloat_FromDouble(base.fill));
    // Each slot owns one reference to the shared float, which put() gives back when it replaces
    // the entry.
    for (std::size_t d = 0; d < size; ++d) PyList_SET_ITEM(list.ptr(), d, fill.inc_ref().ptr());
    auto put = [&](std::uint32_t doc, double value) {
        PyObject* number = PyFloat_FromDouble(value);
        if (number == nullptr) throw py::error_already_set();
        // PyList_SET_ITEM does not release what it overwrites, so the old entry is fetched first
        // and released once the slot holds the new one.
        PyObject* old = PyList_GET_ITEM(list.ptr(), doc);
        PyList_SET_ITEM(list.ptr(), doc, number);
        Py_DECREF(old);
    };
    for (std::size_t i = 0; i < base.docs.size(); ++i) put(base.docs[i], base.values[i]);
    const auto docs = column.docs();
    // value(i) goes by position in docs, not by document number.
    for (std::size_t i = 0; i < docs.size(); ++i) put(docs[i], column.value(i));
    return list;
}

py::dict to_python(const core::TermTable<core::WeightColumn>& table, const core::Vocabulary& vocabulary) {
    py::dict dict;
    std::size_t made = 0;
    table.for_each([&](core::TermId id, const core::WeightColumn& column) {
        // Each step makes a list as long as the column, so signals are looked at more often than
        // in loops over single numbers.
        take_signals_every(made++, 64);
        const py::str key = term_to_python(vocabulary.term(id));
        if (PyDict_SetItem(dict.ptr(), key.ptr(), column_to_python(column).ptr()) != 0) throw py::error_already_set();
    });
    return dict;
}

py::list to_python(const core::DocTermMatrix& rows, const core::Vocabulary& vocabulary) {
    py::list list(rows.rows());
    for (std::size_t d = 0; d < rows.rows(); ++d) {
        take_signals_every(d, 4096);
        py::dict row;
        for (const core::TermCount& entry : rows.row(d)) {
            const py::object count = steal_or_throw(PyLong_FromUnsignedLong(entry.count));
            if (PyDict_SetItem(row.ptr(), term_to_python(vocabulary.term(entry.term)).ptr(), count.ptr()) != 0)
                throw py::error_already_set();
        }
        PyList_SET_ITEM(list.ptr(), d, row.release().ptr());
    }
    return list;
}

// The view points into the Python object: it is valid only while that object lives and, for a
// bytearray, is not changed. False leaves `bytes` untouched and no Python error set.
bool term_bytes(py::handle value, std::string_view& bytes) {
    PyObject* object = value.ptr();
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(object, &size);
        // A str holding a lone surrogate has no UTF-8 form.
        if (data == nullptr) {
            PyErr_Clear();
            return false;
        }
        bytes = {data, static_cast<std::size_t>(size)};
        return true;
    }
    if (PyBytes_Check(object)) {
        bytes = {PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))};
        return true;
    }
    if (PyByteArray_Check(object)) {
        bytes = {PyByteArray_AS_STRING(object), static_cast<std::size_t>(PyByteArray_GET_SIZE(object))};
        return true;
    }
    return false;
}

double to_double(py::handle value) {
    PyObject* object = value.ptr();
    if (PyFloat_Check(object)) return PyFloat_AS_DOUBLE(object);
    const double result = PyFloat_AsDouble(object);
    // -1.0 is also a valid result, so the pending error decides. An int beyond the range of
    // double, such as 10**400, fails here.
    if (result == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        cast_failure(value, "double");
    }
    return result;
}

std::uint32_t to_u32(py::handle value) {
    return static_cast<std::uint32_t>(to_u64(value, std::numeric_limits<std::uint32_t>::max(), "unsigned int"));
}

std::size_t to_size(py::handle value) {
    return static_cast<std::size_t>(to_u64(value, std::numeric_limits<std::size_t>::max(), "unsigned long"));
}

std::vector<std::uint32_t> to_u32_list(py::handle value) {
    std::vector<std::uint32_t> result;
    // A bad item is reported with its own type and "unsigned int"; the vector's name appears only
    // when the value itself is no sequence.
    for_each_item(value, "std::vector<unsigned int>", [&](py::handle item) { result.push_back(to_u32(item)); });
    return result;
}

std::vector<double> to_double_list(py::handle value) {
    std::vector<double> result;
    for_each_item(value, "std::vector<double>", [&](py::handle item) { result.push_back(to_double(item)); });
    return result;
}

namespace {

// Keeps values parallel to the interned terms: values[id] belongs to term id. For {"a": 1.0, b"a":
// 2.0, "b": 3.0}, "a" gets id 0, b"a" finds id 0 again and is dropped, and "b" gets id 1, leaving
// values [1.0, 3.0].
template <class Convert>
auto to_term_values(py::handle value, const char* cpp_type, Convert&& convert) {
    using T = decltype(convert(value));
    if (!PyDict_Check(value.ptr())) cast_failure(value, cpp_type);
    core::TermValues<T> result;
    for_each_pair(value, [&](py::handle key, py::handle item) {
        std::string_view bytes;
        if (!term_bytes(key, bytes)) cast_failure(key, "std::string");
        // Runs before the duplicate check, so a bad value fails the whole conversion even under a
        // key that would be dropped.
        T converted = convert(item);
        const std::size_t before = result.terms.size();
        const core::TermId id = result.terms.intern(bytes);
        // Two keys with the same bytes (a str and a bytes): the first one stays.
        if (id == before) result.values.push_back(std::move(converted));
    });
    return result;
}

}  // namespace

core::TermDoubles to_term_doubles(py::handle value) {
    return to_term_values(value, "std::unordered_map<std::string, double>", [](py::handle v) { return to_double(v); });
}

core::TermColumns to_term_columns(py::handle value) {
    // Columns of one fill share their profile.
    core::ColumnFamilies families;
    // The families live for this one call, so profiles are shared among the columns of one dict,
    // not across dicts.
    return to_term_values(value, "std::unordered_map<std::string, std::vector<double>>", [&families](py::handle v) {
        return core::WeightColumn::from_dense(to_double_list(v), &families);
    });
}

// All rows share one term set, so a known id may be new to this row, and seen_in holds the last
// row each id appeared in. For [{"a": 2}, {"a": 1, b"a": 5}], "a" is stamped 0, then 1; b"a" finds
// stamp 1 in row 1 and is skipped. Row numbers as stamps spare clearing the table between rows.
core::DocTermRows to_doc_term_rows(py::handle value) {
    static constexpr const char* kType = "std::vector<std::unordered_map<std::string, unsigned int>>";
    core::DocTermRows result;
    std::vector<std::uint32_t> seen_in;
    std::uint32_t d = 0;
    for_each_item(value, kType, [&](py::handle row) {
        if (!PyDict_Check(row.ptr())) cast_failure(row, kType);
        for_each_pair(row, [&](py::handle key, py::handle count) {
            std::string_view bytes;
            if (!term_bytes(key, bytes)) cast_failure(key, "std::string");
            const std::uint32_t converted = to_u32(count);
            const core::TermId id = result.terms.intern(bytes);
            // The filler stands for "in no row yet"; it differs from d as long as there are fewer
            // rows than that.
            if (id >= seen_in.size()) seen_in.resize(id + 1, 0xFFFFFFFFu);
            if (seen_in[id] == d) return;  // same bytes as an earlier key: the first one stays
            seen_in[id] = d;
            result.rows.push({id, converted});
        });
        // An empty dict closes a row too, so row numbers stay equal to list positions and in step
        // with d.
        result.rows.close_row();
        ++d;
    });
    return result;
}

namespace {

template <class Convert>
auto to_vector_of(py::handle value, const char* cpp_type, Convert&& convert) {
    std::vector<decltype(convert(value))> result;
    for_each_item(value, cpp_type, [&](py::handle item) { result.push_back(convert(item)); });
    return result;
}

// convert must return an owning Python object, whose reference passes to the list.
template <class T, class Convert>
py::list list_of(const std::vector<T>& values, Convert&& convert) {
    py::list list(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) PyList_SET_ITEM(list.ptr(), i, convert(values[i]).release().ptr());
    return list;
}

}  // namespace

std::vector<std::vector<std::uint32_t>> to_u32_lists(py::handle value) {
    return to_vector_of(value, "std::vector<std::vector<unsigned int>>", to_u32_list);
}

std::vector<core::TermDoubles> to_term_doubles_list(py::handle value) {
    return to_vector_of(value, "std::vector<std::unordered_map<std::string, double>>", to_term_doubles);
}

// Each entry is converted on its own with its own term set, so the same term may have different
// ids in two entries.
std::vector<core::DocTermRows> to_doc_term_rows_list(py::handle value) {
    return to_vector_of(value, "std::vector<std::vector<std::unordered_map<std::string, unsigned int>>>",
                        to_doc_term_rows);
}

py::list to_python(const std::vector<std::vector<std::uint32_t>>& values) {
    return list_of(values, [](const std::vector<std::uint32_t>& v) { return to_python(v); });
}

py::list to_python(const std::vector<core::TermTable<double>>& tables, const core::Vocabulary& vocabulary) {
    return list_of(tables, [&](const core::TermTable<double>& t) { return to_python(t, vocabulary); });
}

// Here the matrices share one vocabulary, unlike the lists read back above. Signals are taken
// inside the conversion of each matrix.
py::list to_python(const std::vector<core::DocTermMatrix>& fields, const core::Vocabulary& vocabulary) {
    return list_of(fields, [&](const core::DocTermMatrix& m) { return to_python(m, vocabulary); });
}

}  // namespace lexoran::binding::files::codec
