/*
 * Runs the native scanner over held texts and, if a stemmer is set, replaces the words found by
 * their stems. The texts are taken in rounds that append to one batch, so term ids carry on from
 * round to round. Scanning needs no interpreter lock; signals, progress and stemming do. Stemming
 * works on the distinct words of the finished batch and shares a cache in the Tokenizer, so later
 * calls ask the stemmer only about new words.
 */
#include "binding/TokenizerRun.hpp"

#include "binding/ProgressBar.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lexoran::binding {

namespace {

using namespace pybind11::literals;

// A round of about this many code units a thread takes a tenth of a second or so.
constexpr std::size_t kUnitsPerThreadRound = std::size_t{1} << 24;
// Batches longer than this a thread (about two seconds of work) show a progress bar unless told
// otherwise.
constexpr std::size_t kProgressUnitsPerThread = 250'000'000;

// A word for an error message: its repr, cut short.
std::string shown_word(py::handle word) {
    std::string shown = py::repr(word).cast<std::string>();
    if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
    return shown;
}

// Runs before a stem enters the cache, so cached stems are known to be str with a UTF-8 form.
void check_stem(py::handle word, py::handle stem) {
    if (!PyUnicode_Check(stem.ptr()))
        throw py::type_error(std::string("stemmer must return str, not '") + Py_TYPE(stem.ptr())->tp_name +
                             "' (for the word " + shown_word(word) + ")");
    if (PyUnicode_AsUTF8AndSize(stem.ptr(), nullptr) == nullptr) {
        PyErr_Clear();
        throw py::value_error("stemmer returned a str with lone surrogates for the word " + shown_word(word));
    }
}

// Renames every term to its stem: cached stems first, then the stemmer for the rest, in one call
// for a Snowball stemmer.
void stem_terms(Tokenizer& tokenizer, core::TokenBatch& batch) {
    const std::size_t count = batch.vocabulary.size();
    std::vector<py::object> stems(count);
    std::vector<py::object> unstemmed;
    // Parallel to unstemmed: if term 0 is cached and terms 1 and 2 are not, this holds 1, 2, and
    // keep(1, stem) fills stems[2].
    std::vector<std::size_t> unstemmed_at;
    for (core::TermId t = 0; t < count; ++t) {
        const std::string_view term = batch.vocabulary.term(t);
        PyObject* word = PyUnicode_DecodeUTF8(term.data(), static_cast<Py_ssize_t>(term.size()), "strict");
        if (word == nullptr) throw py::error_already_set();
        py::object owned = py::reinterpret_steal<py::object>(word);
        PyObject* cached = PyDict_GetItemWithError(tokenizer.stems.ptr(), word);
        if (cached != nullptr) {
            stems[t] = py::reinterpret_borrow<py::object>(cached);
        } else {
            // A null result means either a missing key or a failed lookup; only the pending error
            // tells which.
            if (PyErr_Occurred()) throw py::error_already_set();
            unstemmed.push_back(std::move(owned));
            unstemmed_at.push_back(t);
        }
    }
    const auto keep = [&](std::size_t i, py::object stem) {
        check_stem(unstemmed[i], stem);
        if (PyDict_SetItem(tokenizer.stems.ptr(), unstemmed[i].ptr(), stem.ptr()) != 0) throw py::error_already_set();
        stems[unstemmed_at[i]] = std::move(stem);
    };
    if (tokenizer.stemmer.snowball && !unstemmed.empty()) {
        py::list words(unstemmed.size());
        for (std::size_t i = 0; i < unstemmed.size(); ++i)
            PyList_SET_ITEM(words.ptr(), static_cast<Py_ssize_t>(i), unstemmed[i].inc_ref().ptr());
        const py::list stemmed = tokenizer.stemmer.function.attr("stemWords")(words);
        // Stems are matched to words by position, so a list of another length must be refused
        // before it is indexed.
        if (stemmed.size() != unstemmed.size()) throw py::value_error("stemWords returned a list of another length");
        for (std::size_t i = 0; i < unstemmed.size(); ++i) keep(i, stemmed[i]);
    } else {
        // If the callable raises midway, the stems kept so far stay in the cache.
        for (std::size_t i = 0; i < unstemmed.size(); ++i) keep(i, tokenizer.stemmer.function(unstemmed[i]));
    }
    std::vector<std::string_view> names(count);
    for (std::size_t t = 0; t < count; ++t) {
        Py_ssize_t size = 0;
        // The bytes belong to the str object, so stems has to outlive rename_terms. Several words
        // may share a stem, so names can repeat.
        const char* bytes = PyUnicode_AsUTF8AndSize(stems[t].ptr(), &size);  // checked by check_stem
        names[t] = std::string_view(bytes, static_cast<std::size_t>(size));
    }
    core::rename_terms(batch, names);
}

}  // namespace

core::TokenBatch tokenize_texts(Tokenizer& tokenizer, const HeldTexts& texts, const Threads& threads_argument,
                                py::handle show_progress) {
    const std::vector<core::TextView>& views = texts.views;
    const std::size_t threads = thread_count(threads_argument, views.size());
    std::size_t total = 0;
    for (const core::TextView& text : views) total += text.length;
    ProgressBar bar(progress_wanted(show_progress, total > kProgressUnitsPerThread * threads), views.size(), "Tokenizing",
                    "text");
    // A copy, so the pointer to this tokenizer's stop words lasts only for the call.
    core::TokenFilter filter = tokenizer.filter;
    filter.stopwords = &tokenizer.stopwords.words;
    core::TokenBatch batch;
    const std::size_t round_units = kUnitsPerThreadRound * threads;
    for (std::size_t begin = 0; begin < views.size();) {
        std::size_t end = begin;
        // The extra 1 makes empty texts count too. Texts are never split: at 16,777,216 units a
        // round, texts of 10,000,000 units go two at a time.
        for (std::size_t units = 0; end < views.size() && units < round_units; ++end) units += views[end].length + 1;
        {
            // The inner block ends before PyErr_CheckSignals, which needs the lock back.
            const py::gil_scoped_release released;
            core::tokenize_append(std::span(views).subspan(begin, end - begin), filter, threads, batch);
        }
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        bar.advance(end - begin);
        begin = end;
    }
    // Length and stop words were tested on the unstemmed words, so a stem may be shorter than
    // min_length.
    if (!tokenizer.stemmer.function.is_none()) stem_terms(tokenizer, batch);
    return batch;
}

}  // namespace lexoran::binding
