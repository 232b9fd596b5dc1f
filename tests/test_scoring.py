"""Scoring and top-n selection over weights written straight into a Base object."""

import math

import pytest
from hypothesis import given, settings, strategies as st

import lexoran
import oracle
from helpers import (
    weights_model as model,
    N_MESSAGE,
    TERMS,
    assert_same,
    check_retrieval,
    sparse_weight_tables,
    weight_tables,
)

NAN = math.nan
INF = math.inf
N_MATCH = r"^Parameter 'n' exceeds the document length\.$"


@settings(max_examples=300, deadline=None)
@given(table=weight_tables(), qs=st.lists(st.lists(st.sampled_from(TERMS + ["e", "zz"]), max_size=6), max_size=3))
def test_scores_and_rankings_match_the_dense_oracle(table, qs):
    doc_n, tf, idf = table
    obj = model(tf, idf, doc_n)
    check_retrieval(obj, doc_n, tf, idf, qs, [f"d{i}" for i in range(doc_n)])


@settings(max_examples=200, deadline=None)
@given(table=sparse_weight_tables(), data=st.data())
def test_rankings_of_sparse_nonnegative_weights_match_the_oracle(table, data):
    """Few listed documents and many zeros: the shape where top-n can skip documents."""
    doc_n, tf, idf = table
    qs = data.draw(st.lists(st.lists(st.sampled_from(sorted(tf) + ["zz"]), min_size=1, max_size=6), min_size=1,
                            max_size=3), label="queries")
    obj = model(tf, idf, doc_n)
    for n in sorted({m for m in (0, 1, 2, 3, 5, 10, doc_n // 2, doc_n) if m <= doc_n}):
        exp_s, exp_i = oracle.topk(doc_n, tf, idf, qs, n)
        got_s, got_i = obj.get_topk(qs, n)
        assert_same(got_s, exp_s, f"scores n={n}")
        assert_same(got_i, exp_i, f"indices n={n}")


# ----------------------------------------------------------------- scores


def test_score_is_sum_of_weight_times_idf_in_query_order():
    obj = model({"a": [1.0, 0.0, 2.0], "b": [0.5, 3.0, 0.0]}, {"a": 2.0, "b": -1.0})
    assert obj.get_scores([["a", "b"], ["b", "zz"], [], ["zz"]]) == [
        [1.5, -3.0, 4.0],
        [-0.5, -3.0, 0.0],
        [0.0, 0.0, 0.0],
        [0.0, 0.0, 0.0],
    ]
    assert obj.get_scores([]) == []


def test_scores_start_at_positive_zero():
    # 0.0 + (-0.0) is +0.0: a negative idf times a zero weight must not leak a sign
    obj = model({"a": [0.0, 1.0]}, {"a": -2.0})
    s = obj.get_scores([["a"], ["a", "a"]])
    assert math.copysign(1.0, s[0][0]) == 1.0 and math.copysign(1.0, s[1][0]) == 1.0


def test_term_without_idf_contributes_a_zero_product():
    obj = model({"a": [INF, 1.0, NAN], "b": [1.0, 1.0, 1.0]}, {"b": 1.0})
    # inf × 0.0 is NaN: the missing idf is a real 0.0, not a skip
    s = obj.get_scores([["a", "b"]])[0]
    assert math.isnan(s[0]) and s[1] == 1.0 and math.isnan(s[2])


def test_repeated_token_counts_twice():
    obj = model({"a": [0.1, 0.7, 1e-5]}, {"a": 0.3})
    once, twice = obj.get_scores([["a"], ["a", "a"]])
    assert twice == [2 * x for x in once]


def test_tokens_match_by_bytes():
    obj = model({"é": [1.0], "E": [2.0]}, {"é": 1.0, "E": 1.0})
    assert obj.get_scores([[b"\xc3\xa9"], [bytearray(b"E")], ["e"], ["É"]]) == [[1.0], [2.0], [0.0], [0.0]]


def test_vectors_longer_than_the_document_count_are_read_up_to_it():
    obj = model({"a": [1.0, 2.0, 3.0, 4.0]}, {"a": 1.0}, doc_n=2)
    assert obj.get_scores([["a"]]) == [[1.0, 2.0]]
    assert obj.get_topk([["a"]], 2) == ([[2.0, 1.0]], [[1, 0]])


@pytest.mark.parametrize("query", [["a"], ["b", "a"], ["a", "b"]])
def test_short_weight_vector_is_refused(query):
    obj = model({"a": [1.0, 2.0], "b": [1.0, 1.0, 1.0]}, {"a": 1.0, "b": 1.0}, doc_n=3)
    for call in (lambda: obj.get_scores([query]), lambda: obj.get_topk([query], 1),
                 lambda: obj.get_topk_docs([query], ["x", "y", "z"], 1)):
        with pytest.raises(ValueError, match="tf"):
            call()
    assert obj.tf == {"a": [1.0, 2.0], "b": [1.0, 1.0, 1.0]}


# ---------------------------------------------------------------- ranking


def test_nan_ranks_after_every_number():
    obj = model({"x": [NAN, -INF, 1.0, NAN, 0.0, INF, -1e308]}, {"x": 1.0})
    scores, idx = obj.get_topk([["x"]], 7)
    assert idx == [[5, 2, 4, 6, 1, 0, 3]]
    assert scores[0][:5] == [INF, 1.0, 0.0, -1e308, -INF] and all(map(math.isnan, scores[0][5:]))


@pytest.mark.parametrize("doc_n", [3, 16, 17, 40, 200])
def test_equal_scores_keep_ascending_index_order(doc_n):
    pattern = [1.0, 2.0, 1.0, NAN, 2.0, 0.0]
    vec = [pattern[i % len(pattern)] for i in range(doc_n)]
    obj = model({"x": vec}, {"x": 1.0})
    exp = oracle.rank(vec)
    assert obj.get_topk([["x"]], doc_n)[1] == [exp]
    assert obj.get_topk([["x"]], min(5, doc_n))[1] == [exp[:5]]
    # a query without known tokens scores every document 0.0
    assert obj.get_topk([["zz"]], doc_n) == ([[0.0] * doc_n], [list(range(doc_n))])


def spikes(doc_n, fill, at):
    vec = [fill] * doc_n
    for doc, value in at.items():
        vec[doc] = value
    return vec


# Long vectors are ranked in blocks of documents: ties and maxima across block edges, blocks of
# NaN or -inf only, fewer numbers than n, zeros of both signs, a short last block.
@pytest.mark.parametrize(
    "vec",
    [
        [[1.0, 2.0, 1.0, NAN, 2.0, 0.0][i % 6] for i in range(1000)],
        spikes(1000, NAN, {5: 1.0, 63: 3.0, 64: 3.0, 700: -INF, 999: 2.0}),
        spikes(1000, -INF, {0: NAN, 127: 1.0, 128: 1.0, 640: 0.5}),
        spikes(1000, 0.0, {**{i: -0.0 for i in range(1, 1000, 2)}, 300: 1e-300, 960: INF, 961: INF}),
        [float(i % 64 == 63) + i * 1e-9 for i in range(1000)],
        [float(i % 7) if i < 640 else NAN for i in range(650)],
    ],
)
def test_rankings_of_long_vectors_match_the_oracle(vec):
    tf, idf = {"x": vec}, {"x": 1.0}
    obj = model(tf, idf)
    for n in (1, 3, 10, 64, 100, len(vec)):
        assert_same(obj.get_topk([["x"]], n), oracle.topk(len(vec), tf, idf, [["x"]], n), f"n={n}")


def test_ties_beyond_sixteen_documents_on_a_built_model():
    corpus = [["a"] if i % 3 == 0 else ["b"] for i in range(50)]
    obj = lexoran.BM25()
    obj.set_model(corpus)
    _, idx = obj.get_topk([["a"], ["b"], ["a", "b"]], 50)
    assert idx[0] == [i for i in range(50) if i % 3 == 0] + [i for i in range(50) if i % 3]
    assert idx[1] == [i for i in range(50) if i % 3] + [i for i in range(50) if i % 3 == 0]
    assert sorted(idx[2]) == list(range(50))


# --------------------------------------------------------------- n bounds


def three_docs():
    return model({"a": [1.0, 3.0, 2.0]}, {"a": 1.0})


@pytest.mark.parametrize("queries", [[["a"]], [], [["a"], ["b"]]])
def test_n_above_the_document_count_is_an_index_error(queries):
    obj = three_docs()
    for call in (lambda: obj.get_topk(queries, 4), lambda: obj.get_topk_docs(queries, ["x", "y", "z", "w"], 4)):
        with pytest.raises(IndexError, match=N_MATCH):
            call()


def test_n_bounds():
    obj = three_docs()
    assert obj.get_topk([["a"]], 3) == ([[3.0, 2.0, 1.0]], [[1, 2, 0]])
    assert obj.get_topk([["a"], []], 0) == ([[], []], [[], []])
    assert obj.get_topk([], 3) == ([], [])
    assert obj.get_topk_docs([["a"]], ["x", "y", "z"], 0) == [[]]


def test_n_default_and_keywords():
    obj = model({"a": [float(i) for i in range(7)]}, {"a": 1.0})
    assert obj.get_topk([["a"]]) == ([[6.0, 5.0, 4.0, 3.0, 2.0]], [[6, 5, 4, 3, 2]])
    assert obj.get_topk(queries=[["a"]], n=2) == obj.get_topk([["a"]], 2) == ([[6.0, 5.0]], [[6, 5]])
    docs = list("abcdefg")
    assert obj.get_topk_docs([["a"]], docs) == [["g", "f", "e", "d", "c"]]
    assert obj.get_topk_docs(n=1, docs=docs, queries=[["a"]]) == [["g"]]


def test_empty_model():
    obj = lexoran.Base()
    assert obj.get_scores([["a"], []]) == [[], []]
    assert obj.get_topk([["a"]], 0) == ([[]], [[]])
    with pytest.raises(IndexError, match=N_MATCH):
        obj.get_topk([["a"]])
    with pytest.raises(IndexError, match=N_MATCH):
        obj.get_topk_docs([["a"]], ["x"])


@pytest.mark.parametrize("n", [-1, 2.0, "2", None])
def test_n_must_be_a_non_negative_int(n):
    obj = three_docs()
    with pytest.raises(TypeError):
        obj.get_topk([["a"]], n)
    with pytest.raises(TypeError):
        obj.get_topk_docs([["a"]], ["x", "y", "z"], n)


# ------------------------------------------------------------ documents


def test_topk_docs_follow_topk_indices():
    obj = three_docs()
    docs = ["zero", "one", "two", "three (never returned)"]
    _, idx = obj.get_topk([["a"], ["zz"]], 2)
    assert obj.get_topk_docs([["a"], ["zz"]], docs, 2) == [[docs[i] for i in row] for row in idx]
    assert obj.get_topk_docs([["a"]], ("x", b"y", "z"), 3) == [["y", "z", "x"]]


@pytest.mark.parametrize("n", [0, 1, 3])
@pytest.mark.parametrize("docs", [[], ["only"], ["x", "y"]])
def test_too_few_documents_is_an_index_error(docs, n):
    obj = three_docs()
    with pytest.raises(IndexError) as err:
        obj.get_topk_docs([["a"]], docs, n)
    assert str(err.value) != N_MESSAGE


def test_n_check_comes_before_the_documents_check():
    obj = three_docs()
    with pytest.raises(IndexError, match=N_MATCH):
        obj.get_topk_docs([["a"]], ["x"], 4)


def test_documents_must_be_strings():
    obj = three_docs()
    with pytest.raises(TypeError):
        obj.get_topk_docs([["a"]], "xyz", 1)
    with pytest.raises(TypeError):
        obj.get_topk_docs([["a"]], ["x", 1, "z"], 1)
