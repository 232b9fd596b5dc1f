/*
 * Turns the stopwords and stemmer arguments into the form used natively, and checks them on the
 * way. Each result pairs the working part (a vocabulary of words, or a callable) with `setting`,
 * the Python value that describes the choice. None gives an untouched default result. A str is a
 * language name, for which an optional package is imported only at that point; other values must
 * be an iterable of str or a callable.
 */
#include "binding/TextExtras.hpp"

#include <string>
#include <string_view>

namespace lexoran::binding {

namespace {

std::string type_name(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// The optional package `module`, or ImportError saying which extra brings it.
py::module_ import_extra(const char* module, const char* package, const char* extra, const char* use) {
    try {
        return py::module_::import(module);
    } catch (py::error_already_set& e) {
        // Only ImportError, with its subclass ModuleNotFoundError, is reworded into an install
        // hint; whatever else the package raises while loading passes through unchanged.
        if (!e.matches(PyExc_ImportError)) throw;
        throw py::import_error(std::string(use) + " needs the " + package + " package: pip install \"lexoran[" + extra +
                               "]\"");
    }
}

// A few of `names` (sorted), for an error message.
std::string some_of(py::handle names) {
    const py::list sorted = py::module_::import("builtins").attr("sorted")(names);
    std::string shown;
    const std::size_t count = sorted.size();
    // Shows at most 12 names: 15 give the first 12 and then "... (15 in all)", while exactly 12
    // are listed in full with no tail.
    for (std::size_t i = 0; i < count && i < 12; ++i) {
        if (i != 0) shown += ", ";
        shown += py::str(sorted[i]).cast<std::string>();
    }
    if (count > 12) shown += ", ... (" + std::to_string(count) + " in all)";
    return shown;
}

void add_word(core::Vocabulary& words, py::handle word) {
    Py_ssize_t size = 0;
    // The bytes belong to the str object and are valid only as long as it lives. The size is
    // passed along, so a word containing a null character is not cut short.
    const char* bytes = PyUnicode_AsUTF8AndSize(word.ptr(), &size);
    if (bytes == nullptr) {
        // Lone surrogates: never part of a word, so such a stop word can match none.
        PyErr_Clear();
        return;
    }
    words.intern(std::string_view(bytes, static_cast<std::size_t>(size)));
}

}  // namespace

StopWords make_stopwords(py::handle value) {
    StopWords out;
    if (value.is_none()) return out;
    if (PyUnicode_Check(value.ptr())) {
        const py::module_ package =
            import_extra("stop_words", "stop-words", "stopwords", "a stop-word list given by language name");
        const py::object mapping = package.attr("LANGUAGE_MAPPING");
        const py::object languages = package.attr("AVAILABLE_LANGUAGES");
        // Accepts both the keys of the mapping and the language names; the error message lists
        // only the names.
        if (!mapping.contains(value) && !languages.contains(value))
            throw py::value_error("no stop words for language " + py::repr(value).cast<std::string>() +
                                  "; languages: " + some_of(languages));
        for (const py::handle word : package.attr("get_stop_words")(value)) add_word(out.words, word);
        out.setting = py::reinterpret_borrow<py::object>(value);
        return out;
    }
    // bytes and bytearray are iterable but yield integers, so they are refused here, where the
    // message can name the type that was passed.
    if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) || !py::isinstance<py::iterable>(value))
        throw py::type_error("stopwords must be None, a language name or an iterable of str, not '" +
                             type_name(value) + "'");
    // A frozenset reads a one-shot iterator just once, drops duplicates (["a", "a", "the"] leaves
    // two words) and gives a setting that later changes to the caller's list cannot affect.
    const py::frozenset words(py::reinterpret_borrow<py::object>(value));
    for (const py::handle word : words) {
        if (!PyUnicode_Check(word.ptr()))
            throw py::type_error("stopwords must hold str, not '" + type_name(word) + "'");
        add_word(out.words, word);
    }
    out.setting = words;
    return out;
}

Stemmer make_stemmer(py::handle value) {
    Stemmer out;
    if (value.is_none()) return out;
    if (PyUnicode_Check(value.ptr())) {
        const py::module_ package = import_extra("Stemmer", "PyStemmer", "stem", "a stemmer given by language name");
        const py::object algorithms = package.attr("algorithms")();
        if (!algorithms.contains(value))
            throw py::value_error("no Snowball stemmer for " + py::repr(value).cast<std::string>() +
                                  "; languages: " + some_of(algorithms));
        // For a language name the callable and the setting differ: the function is the stemmer
        // object, the setting remains the name. A callable given directly serves as both, and
        // snowball is not set for it.
        out.function = package.attr("Stemmer")(value);
        out.setting = py::reinterpret_borrow<py::object>(value);
        out.snowball = true;
        return out;
    }
    if (!PyCallable_Check(value.ptr()))
        throw py::type_error("stemmer must be None, a Snowball language name or a callable str -> str, not '" +
                             type_name(value) + "'");
    out.function = py::reinterpret_borrow<py::object>(value);
    out.setting = out.function;
    return out;
}

}  // namespace lexoran::binding
