/*
 * Turns the arguments of a failed call into advice. parameters() cuts a signature's text into
 * names and type strings, add_hints pairs them with the given values, positional ones first and
 * keywords after, and hint_for compares each type string with the way its value is nested. The
 * probing calls into Python objects, so errors it raises are cleared and the worst outcome is a
 * missing hint. The caller owns the list of hints and can pass it again for the next overload.
 */
#include "binding/ArgumentHints.hpp"

#include <algorithm>

namespace lexoran::binding {

namespace {

// These are compared as exact text with the types cut out of a signature. If a caster starts to
// write its type another way, nothing fails: the hint just stops appearing.
constexpr std::string_view kTokenBatch = "list[list[str]]";
constexpr std::string_view kFieldBatch = "list[list[list[str]]]";
constexpr std::string_view kTexts = "list[str]";
constexpr std::string_view kFieldDocuments = "list[dict[str, str]]";

// The end of the part of `text` from `from` that is outside brackets and quotes and ends at one
// of `stops` (or at the end).
std::size_t top_level_end(std::string_view text, std::size_t from, std::initializer_list<std::string_view> stops) {
    // With the stop ", " and the text "a: str = 'x, y', b: int" the comma inside the quotes is
    // passed over and the result is 15, the comma after them.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // quoted default.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        // A closing bracket lowers the depth only while one is open. At depth 0 it falls through
        // to the stop test, which is how parameters() finds the ')' that ends the list.
        if (c == '\'' || c == '"') quote = c;
        else if (c == '[' || c == '(' || c == '{') ++depth;
        else if ((c == ']' || c == ')' || c == '}') && depth > 0) --depth;
        else if (depth == 0)
            for (std::string_view stop : stops)
                if (text.substr(i, stop.size()) == stop) return i;
    }
    return text.size();
}

bool is_text(PyObject* value) { return PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value); }

// Read once, not indexable: a generator, map, zip, file or other iterator.
bool is_one_shot(PyObject* value) { return PyIter_Check(value) && !PySequence_Check(value); }

// The first item of a non-empty sequence other than a text (a new reference), else null.
PyObject* first_item(PyObject* value) {
    if (value == nullptr || is_text(value) || !PySequence_Check(value) || PyDict_Check(value)) return nullptr;
    const Py_ssize_t size = PySequence_Size(value);
    // A failing __len__ gives -1 with an error set, so the clear is needed here as well as the
    // null result.
    if (size <= 0) {
        PyErr_Clear();
        return nullptr;
    }
    PyObject* item = PySequence_GetItem(value, 0);
    if (item == nullptr) PyErr_Clear();
    return item;
}

// How deep the first items nest down to a text: 0 for a text, 1 for a list of texts, ...; -1
// where something else is reached first.
int text_depth(PyObject* value, int most) {
    // The loop owns one reference to the current level: the argument is borrowed and so is raised
    // first, and each level is released only after its first item has been taken. [["a"]] gives 2
    // when `most` is 2, but -1 when `most` is 1.
    Py_INCREF(value);
    for (int depth = 0; depth <= most; ++depth) {
        if (is_text(value)) {
            Py_DECREF(value);
            return depth;
        }
        PyObject* next = first_item(value);
        Py_DECREF(value);
        if (next == nullptr) return -1;
        value = next;
    }
    Py_DECREF(value);
    return -1;
}

std::string type_of(PyObject* value) { return Py_TYPE(value)->tp_name; }

// The hint for `value` given for `parameter`, or "".
std::string hint_for(const Parameter& parameter, PyObject* value) {
    const std::string& name = parameter.name;
    const std::string_view type = parameter.type;
    // An iterator needs its own test, as text_depth would only answer -1 for it. Nothing is
    // consumed from it here.
    if (type.starts_with("list[") && is_one_shot(value))
        return name + ": a " + type_of(value) + " is read once and is not a list: pass a list, e.g. list(...).";
    if (type == kTokenBatch) {
        // "a" gives 0 and ["a"] gives 1. A rightly nested [["a"]] lies deeper than the limit,
        // comes back as -1 and so draws no hint.
        const int depth = text_depth(value, 1);
        if (depth == 0)
            return name + ": a document or query must be a list of tokens, not a " + type_of(value) +
                   ": tokenize text first, e.g. [lexoran.Tokenizer().tokenize(text)] for one.";
        if (depth == 1)
            return name + ": a batch is a list of token lists, not one list of tokens: pass [query] for one query "
                          "(or [document] for one document).";
    } else if (type == kFieldBatch) {
        // The limit is one below the right nesting of three levels, so a well-formed field batch
        // also ends as -1.
        const int depth = text_depth(value, 2);
        if (depth == 0)
            return name + ": BM25F documents are lists of tokens per field, not a " + type_of(value) +
                   ": tokenize first, e.g. lexoran.Tokenizer().field_corpus(documents, fields).";
        if (depth == 1)
            return name + ": BM25F takes a list of fields, each a list of token lists: [[tokens]] is one document "
                          "with one field.";
        if (depth == 2)
            return name + ": BM25F takes a list of fields, each a list of token lists (one per document): pass "
                          "[corpus] for a single field.";
    } else if (type == kTexts && is_text(value)) {
        return name + ": a list of texts is expected, not one " + type_of(value) + ": pass [text] for a single one.";
    } else if (type == kFieldDocuments && PyDict_Check(value)) {
        return name + ": a list of documents is expected, not one dict: pass [document] for a single one.";
    }
    return "";
}

}  // namespace

std::vector<Parameter> parameters(std::string_view signature) {
    std::vector<Parameter> found;
    if (signature.empty() || signature.front() != '(') return found;
    const std::size_t close = top_level_end(signature, 1, {")"});
    const std::string_view list = signature.substr(1, close - 1);
    bool keyword_only = false;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = top_level_end(list, at, {", "});
        const std::string_view piece = list.substr(at, end - at);
        // Steps over the two characters of ", ". The last piece has no separator, so `at` lands on
        // the size and the loop ends.
        at = end == list.size() ? end : end + 2;
        if (piece == "/") continue;
        if (piece.starts_with("*")) {  // "*", "*args", "**kwargs": what follows is keyword-only
            keyword_only = true;
            continue;
        }
        const std::size_t colon = piece.find(": ");
        Parameter parameter;
        parameter.keyword_only = keyword_only;
        // Without a colon the type stays empty, which matches no hint. If there is no default
        // either, find gives npos and the whole piece is the name.
        if (colon == std::string_view::npos) {
            parameter.name = std::string(piece.substr(0, piece.find(" = ")));
        } else {
            parameter.name = std::string(piece.substr(0, colon));
            // The search for " = " starts after the colon and skips brackets and quotes: "b:
            // list[str] = ['x']" gives the name b and the type list[str].
            const std::size_t type_end = top_level_end(piece, colon + 2, {" = "});
            parameter.type = std::string(piece.substr(colon + 2, type_end - colon - 2));
        }
        found.push_back(std::move(parameter));
    }
    return found;
}

void add_hints(std::string_view signature, PyObject* args, PyObject* kwargs, std::vector<std::string>& hints) {
    const std::vector<Parameter> accepted = parameters(signature);
    // Overloads often share a parameter and would then repeat the same sentence, so a hint whose
    // text is already listed is dropped.
    const auto add = [&](const Parameter& parameter, PyObject* value) {
        std::string hint = hint_for(parameter, value);
        PyErr_Clear();
        if (!hint.empty() && std::find(hints.begin(), hints.end(), hint) == hints.end()) hints.push_back(std::move(hint));
    };
    std::size_t next = 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        while (next < accepted.size() && accepted[next].keyword_only) ++next;
        // More positional arguments than the signature takes: the rest have no parameter to be
        // judged by.
        if (next == accepted.size()) break;
        add(accepted[next++], PyTuple_GET_ITEM(args, i));
    }
    if (kwargs == nullptr) return;
    for (const Parameter& parameter : accepted) {
        // The reference is borrowed from kwargs, so it must not be released here.
        PyObject* value = PyDict_GetItemString(kwargs, parameter.name.c_str());
        if (value != nullptr) add(parameter, value);
    }
}

}  // namespace lexoran::binding
