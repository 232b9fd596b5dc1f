"""Models built from text through the native tokenizer equal models built from the reference
tokens: every attribute, every score, both file kinds byte for byte."""

import pytest
from hypothesis import given, settings, strategies as st

import lexoran
from helpers import DEFAULTS, SINGLE_FIELD, args, assert_same, state
from text_reference import reference_tokenize

WORDS = ["alpha", "Beta", "gamma", "ΣΟΦΙΑ", "İstanbul", "naïve", "e\u0301", "日本", "x_1", "42", "ﬁne", "the"]
SEPARATORS = [" ", "  ", ", ", ".\n", "-", "\u00a0", "\u2028", "!?"]


@st.composite
def texts(draw, max_size=12):
    def text():
        parts = draw(st.lists(st.tuples(st.sampled_from(WORDS), st.sampled_from(SEPARATORS)), max_size=8))
        return "".join(w + s for w, s in parts)

    return [text() for _ in range(draw(st.integers(0, max_size)))]


def same_files(tmp_path, a, b):
    for save in ("save_model", "save_index"):
        pa, pb = tmp_path / f"a.{save}", tmp_path / f"b.{save}"
        getattr(a, save)(str(pa))
        getattr(b, save)(str(pb))
        assert pa.read_bytes() == pb.read_bytes(), save


@pytest.mark.parametrize("name", SINGLE_FIELD)
@settings(max_examples=25, deadline=None)
@given(corpus=texts(), queries=texts(max_size=4), threads=st.sampled_from([1, 2]))
def test_a_model_built_from_text_is_the_model_of_the_reference_tokens(tmp_path_factory, name, corpus, queries, threads):
    tokenizer = lexoran.Tokenizer()
    reference = [reference_tokenize(t) for t in corpus]
    expected = getattr(lexoran, name)()
    expected.set_model(reference, *args(name, DEFAULTS[name]))
    built = getattr(lexoran, name)()
    built.set_model(tokenizer.corpus(corpus, threads=threads), *args(name, DEFAULTS[name]))
    assert_same(state(built), state(expected), name)
    same_files(tmp_path_factory.mktemp("files"), built, expected)

    # Queries as a native corpus answer as their reference tokens do.
    query_tokens = [reference_tokenize(q) for q in queries]
    native_queries = tokenizer.corpus(queries)
    assert_same(built.get_scores(native_queries), expected.get_scores(query_tokens))
    if expected.doc_n:
        n = min(3, expected.doc_n)
        assert_same(built.get_topk(native_queries, n), expected.get_topk(query_tokens, n))
        scores, indices = built.search(native_queries, n)
        e_scores, e_indices = expected.search(query_tokens, n)
        assert scores.tobytes() == e_scores.tobytes() and indices.tobytes() == e_indices.tobytes()

    # Added documents as a native corpus: the same edit.
    built.add_documents(tokenizer.corpus(queries))
    expected.add_documents(query_tokens)
    assert_same(state(built), state(expected), name + " after add_documents")


@settings(max_examples=25, deadline=None)
@given(titles=texts(), bodies=texts(), missing=st.sampled_from(["none", "title", "body"]))
def test_bm25f_built_from_field_texts_is_the_model_of_the_reference_tokens(tmp_path_factory, titles, bodies, missing):
    doc_n = min(len(titles), len(bodies))
    documents = [{"title": titles[i], "body": bodies[i]} for i in range(doc_n)]
    if missing != "none":
        for document in documents[::2]:
            del document[missing]
    fields = ["title", "body"]
    reference = [[reference_tokenize(d.get(f, "")) for d in documents] for f in fields]
    expected = lexoran.BM25F()
    expected.set_model(reference)
    built = lexoran.BM25F()
    corpus = lexoran.Tokenizer().field_corpus(documents, fields)
    assert corpus.fields == fields and len(corpus) == doc_n
    assert corpus.to_lists() == reference
    built.set_model(corpus)
    assert_same(state(built), state(expected), "BM25F")
    same_files(tmp_path_factory.mktemp("files"), built, expected)


def test_native_corpora_convert_to_the_reference_lists():
    tokenizer = lexoran.Tokenizer()
    corpus = ["The cat, the hat.", "", "ΣΑΣ naïve"]
    native = tokenizer.corpus(corpus)
    assert len(native) == 3
    assert native.to_lists() == [reference_tokenize(t) for t in corpus] == tokenizer.tokenize(corpus)
    # A corpus is a value: using it twice gives the same model.
    a, b = lexoran.BM25(), lexoran.BM25()
    a.set_model(native)
    b.set_model(native)
    assert_same(state(a), state(b))
    # Where a model takes fields, a single-field corpus is refused as a mismatch, and the reverse.
    with pytest.raises(TypeError):
        lexoran.BM25F().set_model(native)
    with pytest.raises(TypeError):
        lexoran.BM25().set_model(tokenizer.field_corpus([{"a": "x"}], ["a"]))
