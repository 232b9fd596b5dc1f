// What help(lexoran) and help(lexoran.<Class>) say first: what the thing is and how to start.
#include <pybind11/pybind11.h>

#include <utility>

#include "binding/Registration.hpp"

namespace lexoran::binding {

namespace {

// The first line stands alone with a blank line after it because pydoc prints such a line as the
// module's summary beside its name. The text is a raw string, so line breaks and indentation reach
// help() exactly as typed, and a closing parenthesis directly followed by a double quote would end
// it early. Nothing checks the calls shown here against the bindings: a renamed method or argument
// has to be changed here by hand.
constexpr const char* kModule = R"(Exact, fast lexical ranking: TF-IDF and the BM25 family over tokenized documents.

From text (documents in, documents out):
    retriever = lexoran.Retriever()
    retriever.index(texts)
    retriever.search("a question")          # [Hit(id, score, document, ...)]

From tokens:
    tokenizer = lexoran.Tokenizer()
    model = lexoran.BM25()
    model.set_model(tokenizer.corpus(texts))
    scores, indices = model.search(tokenizer.corpus(["a question"]), n=10)
    model.save_index("docs.lexoran")         # compact; lexoran.load_index(path, mmap=True)

Models: TFIDF, BM25, BM11, BM15, BM25L, BM25Plus, BM25T, BM25F (fielded documents); Base holds
what they share. Scores are bit for bit the plain dense evaluation of each formula.
save_model and the tf and freq attributes are dense (documents x terms): use index files and the
scoring methods on large corpora.)";

// Becomes the __doc__ of Base through the first entry of kClasses. The derived models need texts
// of their own, since a Python class does not take over its base's __doc__ attribute.
constexpr const char* kBase = R"(What every model shares: corpus statistics (doc_n, avgdl, dl, df, idf, freq), the weights (tf),
scoring (get_scores, get_topk, get_topk_docs, search, score_matrix), index files (save_index,
load_index) and corpus edits (add_documents, remove_documents).

A plain Base holds statistics only (init(corpus), set_idf()); build a model class instead, e.g.
lexoran.BM25().set_model(corpus).)";

// Each pair is an attribute name of the module and the text for it. The name must match the
// registered class exactly, as register_docs looks it up. Where an example ends in two parentheses
// before the quote, the first closes the call shown and the second closes the raw string.
constexpr std::pair<const char*, const char*> kClasses[] = {
    {"Base", kBase},
    {"TFIDF", R"(TF-IDF: a term's count in a document times its inverse document frequency.

    model = lexoran.TFIDF()
    model.set_model(corpus)                   # corpus: list of token lists
    model.get_topk([["query", "tokens"]], n=10))"},
    {"BM25", R"(Okapi BM25: counts saturated by k, normalised by document length with b.

    model = lexoran.BM25()
    model.set_model(corpus, k=1.5, b=0.75)    # corpus: list of token lists
    model.get_topk([["query", "tokens"]], n=10))"},
    {"BM11", R"(BM11: BM25 with full length normalisation (b = 1); one parameter, k.

    model = lexoran.BM11()
    model.set_model(corpus, k=1.5))"},
    {"BM15", R"(BM15: BM25 without length normalisation (b = 0); one parameter, k.

    model = lexoran.BM15()
    model.set_model(corpus, k=1.5))"},
    {"BM25L", R"(BM25L: BM25 with a length-normalised count shifted by delta, so long documents are not
over-penalised.

    model = lexoran.BM25L()
    model.set_model(corpus, k=1.5, b=0.75, delta=1.0))"},
    {"BM25Plus", R"(BM25+: BM25 with delta added to every present term's saturated count (a floor for long
documents).

    model = lexoran.BM25Plus()
    model.set_model(corpus, k=1.5, b=0.75, delta=1.0))"},
    {"BM25T", R"(BM25T: BM25 with k chosen per term (found iteratively from the term's counts).

    model = lexoran.BM25T()
    model.set_model(corpus, k=1.5, b=0.75, eps=0.05, max_iter=100))"},
    {"BM25F", R"(BM25F: BM25 over documents with fields (title, body, ...), each field with its own
length normalisation b and weight w.

    model = lexoran.BM25F()
    model.set_model([titles, bodies], k=1.5, b=[0.75, 0.75], w=[3.0, 1.0])  # a token list per document
    model.get_topk_docs([["query"]], docs, n=10)                           # docs: list of dicts)"},
};

}  // namespace

// Must run after the classes have been registered on the module, because it changes existing class
// objects and creates none.
void register_docs(py::module_& module) {
    module.doc() = kModule;
    // module.attr(name) raises AttributeError when the module has no such class, so a wrong name
    // in kClasses makes the import fail instead of leaving a class without its text.
    for (const auto& [name, doc] : kClasses) py::setattr(module.attr(name), "__doc__", py::str(doc));
}

}  // namespace lexoran::binding
