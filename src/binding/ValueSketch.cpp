#include "binding/ValueSketch.hpp"

#include <cstring>
#include <string_view>

namespace lexoran::binding {

namespace {

constexpr std::size_t kShownItems = 3;
constexpr Py_ssize_t kShownChars = 40;
// Objects of other libraries keep their own repr up to this length; a longer one may print
// every item (collections.deque, array.array), so it is never asked for.
constexpr Py_ssize_t kShortForeignLength = 16;

// A new reference made by a call that may fail; null with the error cleared.
PyObject* cleared(PyObject* made) {
    if (made == nullptr) PyErr_Clear();
    return made;
}

// Appends the repr of `value` when it is at most `room` characters.
bool append_repr(PyObject* value, std::size_t room, std::string& out) {
    PyObject* text = cleared(PyObject_Repr(value));
    if (text == nullptr) {
        out += "<repr raised Error>";
        return true;
    }
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
    const bool fits = bytes != nullptr && static_cast<std::size_t>(size) <= room;
    if (fits) out.append(bytes, static_cast<std::size_t>(size));
    if (bytes == nullptr) PyErr_Clear();
    Py_DECREF(text);
    return fits;
}

std::size_t room_left(const std::string& out, std::size_t limit) { return out.size() >= limit ? 0 : limit - out.size(); }

bool is_lexoran_object(PyObject* value) { return std::strncmp(Py_TYPE(value)->tp_name, "lexoran.", 8) == 0; }

// The number of bits of an int, or a huge number when unknown.
std::size_t bit_length(PyObject* value) {
    PyObject* bits = cleared(PyObject_CallMethod(value, "bit_length", nullptr));
    if (bits == nullptr) return static_cast<std::size_t>(-1);
    const std::size_t count = PyLong_AsSize_t(bits);
    Py_DECREF(bits);
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return static_cast<std::size_t>(-1);
    }
    return count;
}

// Appends repr(value) exactly as Python writes it, for built-in values, and returns true, or
// returns false as soon as the text would pass `limit` (`out` then holds a partial text).
bool exact(PyObject* value, std::size_t limit, std::string& out);

// The items of a list or tuple between `open` and `close`.
bool exact_sequence(PyObject* sequence, const char* open, const char* close, std::size_t limit, std::string& out) {
    out += open;
    const bool tuple = PyTuple_Check(sequence);
    for (Py_ssize_t i = 0;; ++i) {
        // Re-read each time: an item's own repr may run code that changes a list.
        const Py_ssize_t size = tuple ? PyTuple_GET_SIZE(sequence) : PyList_GET_SIZE(sequence);
        if (i >= size) {
            if (tuple && size == 1) out += ',';
            break;
        }
        if (i > 0) out += ", ";
        PyObject* item = tuple ? PyTuple_GET_ITEM(sequence, i) : PyList_GET_ITEM(sequence, i);
        Py_INCREF(item);
        const bool fits = exact(item, limit, out);
        Py_DECREF(item);
        if (!fits) return false;
    }
    out += close;
    return out.size() <= limit;
}

bool exact_dict(PyObject* dict, std::size_t limit, std::string& out) {
    out += '{';
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    bool first = true;
    while (PyDict_Next(dict, &position, &key, &item)) {
        if (!first) out += ", ";
        first = false;
        Py_INCREF(key);
        Py_INCREF(item);
        bool fits = exact(key, limit, out);
        if (fits) {
            out += ": ";
            fits = exact(item, limit, out);
        }
        Py_DECREF(key);
        Py_DECREF(item);
        if (!fits) return false;
    }
    out += '}';
    return out.size() <= limit;
}

bool exact_set(PyObject* set, std::size_t limit, std::string& out) {
    const bool frozen = PyFrozenSet_CheckExact(set);
    if (PySet_GET_SIZE(set) == 0) {
        out += frozen ? "frozenset()" : "set()";
        return out.size() <= limit;
    }
    out += frozen ? "frozenset({" : "{";
    PyObject* iterator = cleared(PyObject_GetIter(set));
    if (iterator == nullptr) return false;
    bool fits = true;
    bool first = true;
    while (fits) {
        PyObject* item = PyIter_Next(iterator);
        if (item == nullptr) break;
        if (!first) out += ", ";
        first = false;
        fits = exact(item, limit, out);
        Py_DECREF(item);
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred() != nullptr) {  // changed while it was read
        PyErr_Clear();
        return false;
    }
    if (!fits) return false;
    out += frozen ? "})" : "}";
    return out.size() <= limit;
}

bool exact(PyObject* value, std::size_t limit, std::string& out) {
    if (out.size() > limit) return false;
    if (PyUnicode_Check(value)) {
        if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)) > limit) return false;
        return append_repr(value, room_left(out, limit), out);
    }
    if (PyBytes_Check(value) || PyByteArray_Check(value)) {
        if (static_cast<std::size_t>(PyObject_Length(value)) > limit) return false;
        return append_repr(value, room_left(out, limit), out);
    }
    if (PyLong_Check(value)) {
        // More than 4 × limit bits is more than `limit` digits: a long number is not even formatted.
        if (bit_length(value) > 4 * limit) return false;
        return append_repr(value, room_left(out, limit), out);
    }
    if (PyList_CheckExact(value)) return exact_sequence(value, "[", "]", limit, out);
    if (PyTuple_CheckExact(value)) return exact_sequence(value, "(", ")", limit, out);
    if (PyDict_CheckExact(value)) return exact_dict(value, limit, out);
    if (PySet_CheckExact(value) || PyFrozenSet_CheckExact(value)) return exact_set(value, limit, out);
    if (!is_lexoran_object(value) && !PyFloat_Check(value) && !PyComplex_Check(value) && value != Py_None) {
        const Py_ssize_t length = PyObject_Size(value);
        if (length < 0) PyErr_Clear();
        const bool builtin_container = PyList_Check(value) || PyTuple_Check(value) || PyDict_Check(value) ||
                                       PyAnySet_Check(value);
        if (length > kShortForeignLength || (builtin_container && length > static_cast<Py_ssize_t>(kShownItems)))
            return false;
    }
    return append_repr(value, room_left(out, limit), out);
}

std::string type_name(PyObject* value) { return Py_TYPE(value)->tp_name; }

// "<str of 5,000 chars: 'abc'...>" in at most `limit` characters: the first characters (fewer
// where their repr is long), or none where there is no room.
std::string abbreviated_text(PyObject* value, const char* unit, std::size_t limit) {
    const std::string head = "<" + type_name(value) + " of " + grouped(static_cast<std::size_t>(PyObject_Length(value))) +
                             " " + unit;
    PyErr_Clear();
    constexpr std::string_view kCut = "...>";
    for (Py_ssize_t chars = kShownChars; chars > 0 && head.size() + 2 + kCut.size() < limit; chars /= 2) {
        PyObject* start = cleared(PyUnicode_Check(value) ? PyUnicode_Substring(value, 0, chars)
                                                         : PySequence_GetSlice(value, 0, chars));
        if (start == nullptr) break;
        std::string text = head + ": ";
        const bool fits = append_repr(start, limit - text.size() - kCut.size(), text);
        Py_DECREF(start);
        if (fits) return text + std::string(kCut);
    }
    return head + ">";
}

// "<list of 63,000 items: ['a', 'b'], ['c'], ...>": the first items, each sketched in a part of
// `limit`, so that nested containers shrink at every level.
std::string abbreviated(PyObject* value, std::size_t limit) {
    const std::string name = type_name(value);
    if (PyUnicode_Check(value)) return abbreviated_text(value, "chars", limit);
    if (PyBytes_Check(value) || PyByteArray_Check(value)) return abbreviated_text(value, "bytes", limit);
    if (PyLong_Check(value)) {
        const std::size_t bits = bit_length(value);
        return bits == static_cast<std::size_t>(-1) ? "<" + name + ">" : "<" + name + " of " + grouped(bits) + " bits>";
    }
    const Py_ssize_t length = PyObject_Size(value);
    if (length < 0) {
        // Not sized: its own repr, cut short.
        PyErr_Clear();
        std::string out;
        if (append_repr(value, limit, out)) return out;
        PyObject* text = cleared(PyObject_Repr(value));
        if (text == nullptr) return "<repr raised Error>";
        PyObject* start = cleared(PyUnicode_Substring(text, 0, static_cast<Py_ssize_t>(limit > 3 ? limit - 3 : 0)));
        Py_DECREF(text);
        const char* bytes = start == nullptr ? nullptr : PyUnicode_AsUTF8(start);
        if (bytes == nullptr) PyErr_Clear();
        out = bytes == nullptr ? "<" + name + ">" : std::string(bytes) + "...";
        Py_XDECREF(start);
        return out;
    }
    std::string out = "<" + name + " of " + grouped(static_cast<std::size_t>(length)) +
                      (length == 1 ? " item" : " items");
    const std::size_t item_limit = limit / 4;
    if (length == 0 || item_limit < 12) return out + ">";
    // An item is shown only where it leaves room for ", ...>".
    constexpr std::size_t kEnd = 6;
    std::size_t shown = 0;
    bool room = true;
    const auto place = [&](const std::string& item) {
        room = out.size() + 2 + item.size() + kEnd <= limit;
        if (!room) return;
        out += shown == 0 ? ": " : ", ";
        out += item;
        ++shown;
    };
    const auto show = [&](PyObject* item) { place(sketch(item, item_limit)); };
    if (PyDict_Check(value)) {
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        while (room && shown < kShownItems && PyDict_Next(value, &position, &key, &item)) {
            Py_INCREF(key);
            Py_INCREF(item);
            place(sketch(key, item_limit / 2) + ": " + sketch(item, item_limit / 2));
            Py_DECREF(key);
            Py_DECREF(item);
        }
    } else if (PyAnySet_Check(value)) {
        PyObject* iterator = cleared(PyObject_GetIter(value));
        while (iterator != nullptr && room && shown < kShownItems) {
            PyObject* item = PyIter_Next(iterator);
            if (item == nullptr) break;
            show(item);
            Py_DECREF(item);
        }
        Py_XDECREF(iterator);
        PyErr_Clear();
    } else if (PySequence_Check(value)) {
        for (Py_ssize_t i = 0; i < length && room && shown < kShownItems; ++i) {
            PyObject* item = cleared(PySequence_GetItem(value, i));
            if (item == nullptr) break;
            show(item);
            Py_DECREF(item);
        }
    }
    if (shown > 0 && shown < static_cast<std::size_t>(length)) out += ", ...";
    return out + ">";
}

}  // namespace

std::string grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string sketch(PyObject* value, std::size_t limit) {
    std::string out;
    const bool fits = exact(value, limit, out);
    PyErr_Clear();
    if (fits) return out;
    out = abbreviated(value, limit);
    PyErr_Clear();
    return out;
}

}  // namespace lexoran::binding
