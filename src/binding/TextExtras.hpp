#pragma once
// Stop words and stemmers as a Tokenizer takes them: given directly, or by language name from
// the optional data packages (stop-words, PyStemmer).
#include <pybind11/pybind11.h>

#include "core/text/Vocabulary.hpp"

namespace lexoran::binding {

namespace py = pybind11;

struct StopWords {
    py::object setting = py::none();  // None, a language name (str), or a frozenset of str
    core::Vocabulary words;           // their UTF-8 forms
};

// None, a language name, or an iterable of str.
StopWords make_stopwords(py::handle value);

struct Stemmer {
    py::object setting = py::none();   // None, a Snowball language name (str), or the callable
    py::object function = py::none();  // what stems: the callable, or a PyStemmer stemmer
    bool snowball = false;             // a PyStemmer stemmer: stems a list at once (stemWords)
};

// None, a Snowball language name, or a callable str -> str.
Stemmer make_stemmer(py::handle value);

}  // namespace lexoran::binding
