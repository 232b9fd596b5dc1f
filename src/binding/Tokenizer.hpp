#pragma once
#include <pybind11/pybind11.h>

#include <cstddef>

#include "binding/LiveObjects.hpp"
#include "binding/TextCorpus.hpp"
#include "binding/TextExtras.hpp"
#include "core/text/TextTokenizer.hpp"

namespace lexoran::binding {

namespace py = pybind11;

// lexoran.Tokenizer: its settings as given (for the attributes, repr and settings()) and as the
// native scanner takes them.
struct Tokenizer {
    bool lowercase = true;
    StopWords stopwords;
    Stemmer stemmer;
    py::object min_length;  // the int given
    py::object max_length;  // the int given, or None
    core::TokenFilter filter;  // without the stop words, which it would point into
    // Stem of every word stemmed so far (str -> str).
    py::dict stems;
};

}  // namespace lexoran::binding

namespace pybind11::detail {

template <>
struct type_caster<lexoran::binding::Tokenizer> : initialized_model_caster<lexoran::binding::Tokenizer> {};

}  // namespace pybind11::detail
