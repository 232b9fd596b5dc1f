"""Which documents hold a query's words: read from the counts, whatever the weights say."""

import numpy as np
from hypothesis import given, settings, strategies as st

import lexoran
from helpers import SINGLE_FIELD, build, corpora, model_params, queries


def expected_containing(model, query_batch):
    fields = model.field_freq if isinstance(model, lexoran.BM25F) else [model.freq]

    def holds(d, term):
        return any(d < len(rows) and rows[d].get(term, 0) > 0 for rows in fields)

    return [[d for d in range(model.doc_n) if any(holds(d, t) for t in query)] for query in query_batch]


def check(model, query_batch, rng):
    expected = expected_containing(model, query_batch)
    found = lexoran._documents_containing(model, query_batch)
    assert [list(map(int, f)) for f in found] == expected
    assert all(f.dtype == np.int64 for f in found)
    indices = rng.integers(-1, model.doc_n + 2, size=(len(query_batch), 4)).astype(np.int64)
    holds = lexoran._contains_any(model, query_batch, indices)
    assert holds.dtype == bool and holds.shape == indices.shape
    for q, row in enumerate(indices):
        assert [bool(h) for h in holds[q]] == [int(d) in expected[q] for d in row]


@st.composite
def cases(draw):
    name = draw(st.sampled_from(SINGLE_FIELD))
    return name, draw(model_params[name]), draw(corpora), draw(queries)


@settings(max_examples=30, deadline=None)
@given(st.lists(corpora, min_size=1, max_size=3), queries, st.integers(0, 2**32 - 1), st.booleans())
def test_bm25f_documents_hold_a_word_in_any_field(fields, query_batch, seed, edited):
    doc_n = min(len(f) for f in fields)
    model = lexoran.BM25F()
    model.set_model([f[:doc_n] for f in fields])
    if edited:
        model.add_documents([[["a", "zz"]] for _ in fields])
    check(model, query_batch, np.random.default_rng(seed))


@settings(max_examples=60, deadline=None)
@given(cases(), st.integers(0, 2**32 - 1), st.sampled_from(["built", "edited", "file", "mapped", "written"]))
def test_documents_holding_query_words_match_the_counts(tmp_path_factory, case, seed, how):
    name, params, corpus, query_batch = case
    model = build(name, corpus, params)
    if how == "edited":
        model.add_documents([["b", "a", "zz"], []])
        if model.doc_n > 1:
            model.remove_documents([0])
    elif how in ("file", "mapped"):
        path = tmp_path_factory.mktemp("c") / "m.idx"
        model.save_index(str(path))
        model = lexoran.load_index(str(path), mmap=how == "mapped")
    elif how == "written":
        model.freq = [{"a": 0, "b": 2}] + model.freq[1:]
    check(model, query_batch, np.random.default_rng(seed))


def test_bm25f_and_native_corpora_and_bad_indices():
    model = lexoran.BM25F()
    model.set_model([[["a", "b"], ["c"], []], [["c"], [], ["a"]]])
    assert [list(f) for f in lexoran._documents_containing(model, [["a"], ["c", "zz"], []])] == [[0, 2], [0, 1], []]
    assert lexoran._contains_any(model, [["b"]], np.array([[0, 1, -1, 7]])).tolist() == [[True, False, False, False]]
    for bad in (np.zeros((2, 3), dtype=np.int64), np.zeros(3, dtype=np.int64)):
        try:
            lexoran._contains_any(model, [["a"]], bad)
        except ValueError as error:
            assert "one row per query" in str(error)
        else:
            raise AssertionError("accepted indices of the wrong shape")
