// lexoran.TokenCorpus and lexoran.FieldTokenCorpus: tokens kept natively, made by a Tokenizer.
#include "binding/TextCorpus.hpp"

#include <pybind11/stl.h>

#include "binding/Tokenizer.hpp"
#include "binding/TokenLists.hpp"

namespace lexoran::binding {

namespace {

// Counts the tokens of all rows together, as ids holds one entry per token.
std::size_t token_count(const core::TokenRows& rows) { return rows.ids.size(); }

}  // namespace

// Neither class is given a constructor, so calling it from Python raises TypeError; filled objects
// come from the Tokenizer.
void register_text_corpus(py::module_& module) {
    py::class_<TokenCorpus>(module, "TokenCorpus", "The tokens of many texts, as Tokenizer.corpus makes them")
        .def("__len__", [](const TokenCorpus& self) { return self.batch.rows.size(); })
        .def(
            "to_lists",
            [](const TokenCorpus& self) { return rows_to_lists(self.batch.rows, term_strings(self.batch.vocabulary)); },
            "The tokens as list[list[str]]")
        .def("__repr__", [](const TokenCorpus& self) {
            // Two texts of 3 and 2 tokens over 4 distinct terms read "TokenCorpus(2 documents, 5
            // tokens, 4 terms)".
            return "TokenCorpus(" + std::to_string(self.batch.rows.size()) + " documents, " +
                   std::to_string(token_count(self.batch.rows)) + " tokens, " +
                   std::to_string(self.batch.vocabulary.size()) + " terms)";
        });
    // Its length is the number of documents, not of fields, although to_lists goes field by field.
    py::class_<FieldTokenCorpus>(module, "FieldTokenCorpus",
                                 "The tokens of documents' fields, as Tokenizer.field_corpus makes them")
        .def("__len__",
             [](const FieldTokenCorpus& self) {
                 // The first field's row count stands for the number of documents. A corpus
                 // without fields has length 0, and has to be tested for because front() on an
                 // empty vector is undefined.
                 return self.batch.fields.empty() ? std::size_t{0} : self.batch.fields.front().size();
             })
        .def_property_readonly("fields", [](const FieldTokenCorpus& self) { return self.fields; })
        .def(
            "to_lists",
            [](const FieldTokenCorpus& self) {
                // The strings are made once for the vocabulary and used for every field, since all
                // fields share its term ids.
                const std::vector<py::object> terms = term_strings(self.batch.vocabulary);
                py::list out;
                // The outer list follows the order of batch.fields, which is also that of the
                // names in `fields`.
                for (const core::TokenRows& rows : self.batch.fields) out.append(rows_to_lists(rows, terms));
                return out;
            },
            "The tokens field by field, each as list[list[str]]")
        .def("__repr__", [](const FieldTokenCorpus& self) {
            std::size_t tokens = 0;
            // Tokens are summed over the fields, while documents are counted in one field only: 2
            // documents with 3 title tokens and 10 body tokens show as 2 documents, 2 fields, 13
            // tokens.
            for (const core::TokenRows& rows : self.batch.fields) tokens += token_count(rows);
            const std::size_t documents = self.batch.fields.empty() ? 0 : self.batch.fields.front().size();
            return "FieldTokenCorpus(" + std::to_string(documents) + " documents, " +
                   std::to_string(self.fields.size()) + " fields, " + std::to_string(tokens) + " tokens, " +
                   std::to_string(self.batch.vocabulary.size()) + " terms)";
        });
}

}  // namespace lexoran::binding
