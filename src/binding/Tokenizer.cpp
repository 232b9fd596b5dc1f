// lexoran.Tokenizer: settings, tokenize, corpus and field_corpus.
#include "binding/Tokenizer.hpp"

#include <pybind11/stl.h>

#include <climits>
#include <string>
#include <vector>

#include "binding/ErrorNotes.hpp"
#include "binding/HeldTexts.hpp"
#include "binding/IntArgument.hpp"
#include "binding/TokenLists.hpp"
#include "binding/TokenizerRun.hpp"

namespace lexoran::binding {

namespace {

using namespace pybind11::literals;

// tp_name is the plain name for built-ins ('str') and carries the module for static extension
// types ('numpy.ndarray').
std::string type_name(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// A length setting as the scanner takes it: an int of at least 0 (larger than any text can hold
// is as good as unbounded).
// Any integer (NumPy's too) as a Python int; TypeError for bools and non-integers.
py::int_ int_setting(py::handle value, const char* name, const char* expected) {
    // A Python bool also has __index__, so without the first test True would pass as 1. Floats
    // have no __index__, so 3.0 is refused rather than rounded.
    if (is_bool(value) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be " + expected + ", not '" + type_name(value) + "'");
    // An __index__ that raises leaves the result null with the Python error set; length_value,
    // which the caller runs next, throws that error before the value is stored.
    return py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
}

std::size_t length_value(const py::int_& value, const char* name) {
    if (!value) throw py::error_already_set();
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is both a real value and the failure code, so only a pending Python error tells them
    // apart.
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && number < 0))
        throw py::value_error(std::string(name) + " must be at least 0, not " + py::str(py::handle(value)).cast<std::string>());
    // The sign of overflow tells which side was passed: 10**30 gives overflow 1 and becomes
    // SIZE_MAX, while -10**30 gives -1 and has been refused above.
    return overflow > 0 ? SIZE_MAX : static_cast<std::size_t>(number);
}

// Constructor and unpickling both come through here, so the same checks hold for both. Each
// setting is kept as the Python value shown to callers and, for case and lengths, also in the
// filter that the scanner reads; the two must be set together.
Tokenizer make_tokenizer(const py::object& lowercase, const py::object& stopwords, const py::object& stemmer,
                         const py::object& min_length, const py::object& max_length) {
    Tokenizer tokenizer;
    // Plain truthiness would take lowercase="no" as true, hence the type check before
    // PyObject_IsTrue.
    if (!is_bool(lowercase)) throw py::type_error("lowercase must be a bool, not '" + type_name(lowercase) + "'");
    tokenizer.lowercase = PyObject_IsTrue(lowercase.ptr()) == 1;
    tokenizer.filter.lowercase = tokenizer.lowercase;
    const py::int_ min_value = int_setting(min_length, "min_length", "an int");
    tokenizer.filter.min_length = length_value(min_value, "min_length");
    tokenizer.min_length = min_value;
    // With None, filter.max_length is left at the default of TokenFilter.
    if (max_length.is_none()) {
        tokenizer.max_length = py::none();
    } else {
        const py::int_ max_value = int_setting(max_length, "max_length", "an int or None");
        tokenizer.filter.max_length = length_value(max_value, "max_length");
        // Equal bounds are accepted: min_length=3 with max_length=3 keeps words of exactly that
        // length, while 3 with 2 is an error.
        if (tokenizer.filter.max_length < tokenizer.filter.min_length)
            throw py::value_error("max_length (" + py::str(py::handle(max_value)).cast<std::string>() +
                                  ") must be at least min_length (" + py::str(py::handle(min_value)).cast<std::string>() + ")");
        tokenizer.max_length = max_value;
    }
    // The words stay out of the filter here: the tokenizer is returned by value, and a pointer to
    // its own member could be left behind by a move. tokenize_texts sets the pointer for each
    // call.
    tokenizer.stopwords = make_stopwords(stopwords);
    tokenizer.stemmer = make_stemmer(stemmer);
    return tokenizer;
}

// The stop words as settings() gives them: the language name, a sorted list, or None.
py::object stopwords_setting(const Tokenizer& self) {
    const py::object& setting = self.stopwords.setting;
    if (setting.is_none() || PyUnicode_Check(setting.ptr())) return setting;
    // A frozenset has no fixed order and no JSON form; a sorted list gives the same settings for
    // the same words on every run.
    return py::module_::import("builtins").attr("sorted")(setting);
}

// Throws a ValueError for a callable stemmer, which has no JSON form. Pickling does not go through
// here, so it can still carry such a stemmer.
py::dict settings(const Tokenizer& self) {
    const py::object& stemmer = self.stemmer.setting;
    if (!stemmer.is_none() && !PyUnicode_Check(stemmer.ptr()))
        throw py::value_error(
            "a tokenizer whose stemmer is a Python callable cannot be saved; give the stemmer by its Snowball name, "
            "e.g. stemmer='english'");
    return py::dict("lowercase"_a = self.lowercase, "stopwords"_a = stopwords_setting(self), "stemmer"_a = stemmer,
                    "min_length"_a = self.min_length, "max_length"_a = self.max_length);
}

// Given stop words are shown as a count, such as <3 words>, so only a tokenizer with None or a
// language name for them gets a repr that spells out that setting.
std::string repr(const Tokenizer& self) {
    std::string stopwords;
    const py::object& words = self.stopwords.setting;
    if (words.is_none() || PyUnicode_Check(words.ptr()))
        stopwords = py::repr(words).cast<std::string>();
    else
        stopwords = "<" + std::to_string(py::len(words)) + " words>";
    const py::object& stemmer = self.stemmer.setting;
    return "Tokenizer(lowercase=" + std::string(self.lowercase ? "True" : "False") + ", stopwords=" + stopwords +
           ", stemmer=" + py::repr(stemmer).cast<std::string>() +
           ", min_length=" + py::repr(self.min_length).cast<std::string>() +
           ", max_length=" + py::repr(self.max_length).cast<std::string>() + ")";
}

// Compares the settings as given, by Python's ==. The filter follows from them and the stem cache
// only saves work, so neither takes part. A language name never equals a frozenset, even one of
// the same words, and callables without their own __eq__ are equal only if they are the same
// object.
bool equal(const Tokenizer& a, const Tokenizer& b) {
    return a.lowercase == b.lowercase && a.stopwords.setting.equal(b.stopwords.setting) &&
           a.stemmer.setting.equal(b.stemmer.setting) && a.min_length.equal(b.min_length) &&
           a.max_length.equal(b.max_length);
}

// A str gives a flat list of words, anything else one list per text. In both cases term_strings
// decodes each distinct word once, after stemming, and the rows share those objects.
py::object tokenize(Tokenizer& self, const py::object& texts, const Threads& threads, const py::object& show_progress) {
    if (PyUnicode_Check(texts.ptr())) {
        // A lone str is held as a batch of one text, so its words are row 0.
        HeldTexts held;
        held.add(texts);
        const core::TokenBatch batch = tokenize_texts(self, held, threads, show_progress);
        return row_list(batch.rows.row(0), term_strings(batch.vocabulary));
    }
    // The temporary from hold_texts lives until the end of this full expression, so the views into
    // the texts stay valid for the whole run.
    const core::TokenBatch batch = tokenize_texts(self, hold_texts(texts), threads, show_progress);
    return rows_to_lists(batch.rows, term_strings(batch.vocabulary));
}

TokenCorpus corpus(Tokenizer& self, const py::object& texts, const Threads& threads, const py::object& show_progress) {
    if (PyUnicode_Check(texts.ptr())) {
        // Refused with the message tokenize shares, which reads oddly here: the note says what to pass.
        try {
            // Called only for the error it raises on a str; the result is not used.
            hold_texts(texts);
        } catch (const py::type_error& refused) {
            raise_with_note(PyExc_TypeError, refused.what(),
                                   "Tokenizer.corpus takes a list of texts: pass [text] for a single one "
                                   "(tokenize(text) gives the tokens of one text).");
        }
    }
    // No Python str is made for the words: the batch keeps ids and vocabulary, which is what makes
    // this cheaper than tokenize for large inputs.
    return TokenCorpus{tokenize_texts(self, hold_texts(texts), threads, show_progress)};
}

// The field names: an iterable of distinct str.
std::vector<py::object> field_names(const py::object& fields) {
    // A str is itself an iterable of str, so without this test fields="title" would be read as the
    // five fields t, i, t, l and e, and fail as a duplicate.
    if (PyUnicode_Check(fields.ptr()) || !py::isinstance<py::iterable>(fields))
        throw py::type_error("fields must be a list of str, not '" + type_name(fields) + "'");
    std::vector<py::object> names;
    py::set seen;
    for (const py::handle field : fields) {
        if (!PyUnicode_Check(field.ptr()))
            throw py::type_error("fields must hold str, not '" + type_name(field) + "'");
        // The set finds repeats while the vector keeps the caller's order; ["title", "body",
        // "title"] fails at the third entry.
        if (seen.contains(field)) throw py::value_error("field " + py::repr(field).cast<std::string>() + " is listed twice");
        seen.add(field);
        names.push_back(py::reinterpret_borrow<py::object>(field));
    }
    return names;
}

// All fields go through one tokenize_texts call, so they are numbered against one vocabulary, and
// split_fields then divides the batch by the number of fields. The names are read once, into a
// vector, because an iterator could not be walked again for the later steps.
FieldTokenCorpus field_corpus(Tokenizer& self, const py::object& documents, const py::object& fields,
                              const Threads& threads, const py::object& show_progress) {
    const std::vector<py::object> names = field_names(fields);
    const HeldTexts held = hold_field_texts(documents, names);
    core::TokenBatch batch = tokenize_texts(self, held, threads, show_progress);
    FieldTokenCorpus out{core::split_fields(std::move(batch), names.size()), {}};
    // Names are added in the order that hold_field_texts was given, so they must not be sorted or
    // filtered in between.
    for (const py::object& name : names) out.fields.push_back(name.cast<std::string>());
    return out;
}

}  // namespace

// pybind11 tries overloads in the order they are registered: the __eq__ for two tokenizers must
// come before the one that takes any object and returns NotImplemented, which lets Python try the
// other operand. Defining __eq__ without __hash__ also makes tokenizers unhashable.
void register_tokenizer(py::module_& module) {
    py::class_<Tokenizer>(module, "Tokenizer",
                          "Splits text into words as re.findall(r'\\w+', text.lower()) does, then filters by "
                          "length and stop words and stems")
        .def(py::init(&make_tokenizer), "lowercase"_a = true, "stopwords"_a = py::none(), "stemmer"_a = py::none(),
             "min_length"_a = 1, "max_length"_a = py::none())
        .def_property_readonly("lowercase", [](const Tokenizer& self) { return self.lowercase; })
        .def_property_readonly("stopwords", [](const Tokenizer& self) { return self.stopwords.setting; })
        .def_property_readonly("stemmer", [](const Tokenizer& self) { return self.stemmer.setting; })
        .def_property_readonly("min_length", [](const Tokenizer& self) { return self.min_length; })
        .def_property_readonly("max_length", [](const Tokenizer& self) { return self.max_length; })
        .def("tokenize", &tokenize, "Words of a text (list[str]), or of every text of a list (list[list[str]])",
             "texts"_a, py::kw_only(), "threads"_a = py::none(), "show_progress"_a = py::none())
        .def("corpus", &corpus, "The words of every text, kept natively for a model's set_model", "texts"_a,
             py::kw_only(), "threads"_a = py::none(), "show_progress"_a = py::none())
        .def("field_corpus", &field_corpus, "The words of every document's fields, kept natively for BM25F",
             "documents"_a, "fields"_a, py::kw_only(), "threads"_a = py::none(), "show_progress"_a = py::none())
        .def("settings", &settings, "The settings as a JSON-able dict: Tokenizer(**settings()) makes an equal tokenizer")
        .def("__eq__", [](const Tokenizer& a, const Tokenizer& b) { return equal(a, b); })
        .def("__eq__", [](const Tokenizer&, const py::object&) { return py::reinterpret_borrow<py::object>(Py_NotImplemented); })
        .def("__repr__", &repr)
        // Pickled as its settings (a callable stemmer as itself, if it pickles); the stem cache
        // is not kept.
        .def(py::pickle(
            [](const Tokenizer& self) {
                // The order here is the argument order of make_tokenizer, which reads the state by
                // position. A new setting has to be added in both places and in the size check.
                return py::make_tuple(self.lowercase, self.stopwords.setting, self.stemmer.setting, self.min_length,
                                      self.max_length);
            },
            [](const py::tuple& state) {
                if (state.size() != 5) throw py::value_error("a Tokenizer's state holds 5 settings");
                // Rebuilding runs every check again, and stop words or a stemmer given by language
                // name are looked up anew, so the data packages are needed where the pickle is
                // loaded.
                return make_tokenizer(state[0], state[1], state[2], state[3], state[4]);
            }));
}

}  // namespace lexoran::binding
