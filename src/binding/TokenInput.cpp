#include "binding/TokenInput.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "binding/files/MemberCodec.hpp"

namespace lexoran::binding {

namespace {

// A big corpus converts for seconds with the interpreter lock held: Ctrl-C is looked for between
// documents, every this many tokens.
constexpr std::size_t kTokensPerSignalCheck = 16384;

bool is_list_like(PyObject* object) {
    return PySequence_Check(object) && !PyUnicode_Check(object) && !PyBytes_Check(object);
}

// The sequence as a list or tuple (itself when it already is one); null with no error set when
// it is not a sequence.
py::object as_fast(py::handle source) {
    if (!is_list_like(source.ptr())) return {};
    PyObject* fast = PySequence_Fast(source.ptr(), "expected a sequence");
    if (fast == nullptr) {
        PyErr_Clear();
        return {};
    }
    return py::reinterpret_steal<py::object>(fast);
}

bool is_text(PyObject* item) {
    if (PyUnicode_Check(item)) {
        if (PyUnicode_IS_ASCII(item)) return true;
        if (PyUnicode_AsUTF8AndSize(item, nullptr) != nullptr) return true;
        PyErr_Clear();  // lone surrogates have no UTF-8 form
        return false;
    }
    return PyBytes_Check(item) || PyByteArray_Check(item);
}

}  // namespace

namespace {

// Remembers the id of recently seen token objects. Only objects that stay alive for the whole
// conversion may enter (items of a list or tuple that the caller's corpus holds), so an address
// always means the same token.
class TokenObjectCache {
public:
    core::TermId find(PyObject* token) const noexcept {
        const Entry& entry = entries_[index(token)];
        return entry.object == token ? entry.id : core::kNoTerm;
    }
    void remember(PyObject* token, core::TermId id) noexcept {
        entries_[index(token)] = {token, id};
        used_ = true;
    }
    // After Python code ran (iterating a sequence of another type), cached objects may be gone.
    void forget() noexcept {
        if (used_) std::fill(entries_.begin(), entries_.end(), Entry{});
        used_ = false;
    }

private:
    struct Entry {
        PyObject* object = nullptr;
        core::TermId id = core::kNoTerm;
    };
    static std::size_t index(PyObject* token) noexcept {
        return (reinterpret_cast<std::uintptr_t>(token) >> 4) & (kSize - 1);
    }
    static constexpr std::size_t kSize = 4096;
    std::vector<Entry> entries_ = std::vector<Entry>(kSize);
    bool used_ = false;
};

}  // namespace

bool load_rows(py::handle source, core::Vocabulary& vocabulary, core::TokenRows& rows) {
    const py::object outer = as_fast(source);
    if (!outer) return false;
    TokenObjectCache cache;
    rows.ends.reserve(rows.ends.size() + static_cast<std::size_t>(PySequence_Fast_GET_SIZE(outer.ptr())));
    std::size_t unchecked = 0;  // tokens converted since Ctrl-C was last looked for
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(outer.ptr()); ++i) {
        if (unchecked >= kTokensPerSignalCheck) {
            unchecked = 0;
            // A handler that returns ran Python code: cached objects may be gone.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            cache.forget();
        }
        const py::object item = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(outer.ptr(), i));
        const py::object document = as_fast(item);
        if (!document) return false;
        // A list or tuple is its own fast sequence: its items live as long as the corpus does.
        // Items of other sequences are copies that may die with the copy.
        const bool lasting = document.ptr() == item.ptr();
        if (!lasting) cache.forget();
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(document.ptr());
        unchecked += static_cast<std::size_t>(size) + 1;
        PyObject** tokens = PySequence_Fast_ITEMS(document.ptr());
        // Nothing below runs Python code, so the borrowed tokens stay valid.
        for (Py_ssize_t j = 0; j < size; ++j) {
            core::TermId id = lasting ? cache.find(tokens[j]) : core::kNoTerm;
            if (id == core::kNoTerm) {
                std::string_view bytes;
                if (!files::codec::term_bytes(tokens[j], bytes)) return false;
                id = vocabulary.intern(bytes);
                if (lasting) cache.remember(tokens[j], id);
            }
            rows.ids.push_back(id);
        }
        rows.ends.push_back(rows.ids.size());
    }
    return true;
}

bool load_text_list(py::handle source, TextList& texts) {
    py::object items = as_fast(source);
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i)
        if (!is_text(PySequence_Fast_GET_ITEM(items.ptr(), i))) return false;
    texts.items = std::move(items);
    return true;
}

bool load_field_documents(py::handle source, FieldDocumentList& documents) {
    py::object items = as_fast(source);
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.ptr()); ++i) {
        PyObject* document = PySequence_Fast_GET_ITEM(items.ptr(), i);
        if (!PyDict_Check(document)) return false;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(document, &pos, &key, &value))
            if (!is_text(key) || !is_text(value)) return false;
    }
    documents.items = std::move(items);
    return true;
}

py::object text_to_str(py::handle text) {
    PyObject* item = text.ptr();
    if (PyUnicode_CheckExact(item)) return py::reinterpret_borrow<py::object>(item);
    std::string_view bytes;
    if (!files::codec::term_bytes(text, bytes)) files::codec::cast_failure(text, "std::string");
    return files::codec::term_to_python(bytes);
}

py::dict field_document_copy(py::handle document) {
    py::dict copy;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(document.ptr(), &pos, &key, &value)) {
        const py::object k = text_to_str(key);
        // A str key and a bytes key with the same bytes: the first one stays.
        if (PyDict_Contains(copy.ptr(), k.ptr()) == 1) continue;
        if (PyDict_SetItem(copy.ptr(), k.ptr(), text_to_str(value).ptr()) != 0) throw py::error_already_set();
    }
    return copy;
}

}  // namespace lexoran::binding
