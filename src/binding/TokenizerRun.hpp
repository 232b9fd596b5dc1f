#pragma once
#include <pybind11/pybind11.h>

#include "binding/HeldTexts.hpp"
#include "binding/IntArgument.hpp"
#include "binding/Tokenizer.hpp"
#include "core/text/TokenBatch.hpp"

namespace lexoran::binding {

namespace py = pybind11;

// The tokens of `texts`, one row each, terms numbered by first occurrence. The native work runs
// in rounds with the interpreter lock released; between rounds the progress bar (tqdm) moves and
// Ctrl-C is honoured. Stems last, once per distinct word.
core::TokenBatch tokenize_texts(Tokenizer& tokenizer, const HeldTexts& texts, const Threads& threads,
                                py::handle show_progress);

}  // namespace lexoran::binding
