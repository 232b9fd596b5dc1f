"""search and score_matrix: NumPy results that equal get_topk and get_scores bit for bit on any
number of threads; subsets rank only the documents they allow, in the same order."""

import math
import random
import re
import threading

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import lexoran
import oracle
from helpers import (
    weights_model as model,
    CLASS_ORDER,
    N_MESSAGE,
    SINGLE_FIELD,
    TERMS,
    VOCAB,
    build,
    corpora,
    model_params,
    param,
    queries,
    weight_tables,
)

NAN = math.nan
INF = math.inf
THREADS = [1, 2, 3, None]
N_MATCH = "^" + re.escape(N_MESSAGE) + "$"

# Up to a dozen queries, so that several threads each get some.
many_queries = st.lists(st.lists(st.sampled_from(TERMS + ["e", "zz"]), max_size=6), max_size=12)


# ------------------------------------------------------------- comparison


def assert_identical(got, expected, where):
    """Same dtype, shape and bits (NaN payloads included)."""
    expected = np.asarray(expected)
    assert got.dtype == expected.dtype and got.shape == expected.shape, (where, got.dtype, got.shape, expected.shape)
    assert np.array_equal(got.view(np.uint64) if got.dtype == np.float64 else got,
                          expected.view(np.uint64) if expected.dtype == np.float64 else expected), \
        f"{where}:\n got {got!r}\n expected {expected!r}"


def as_rows(rows, width, dtype):
    """Python rows as a (len(rows), width) array (np.array cannot tell the width of no rows)."""
    return np.array(rows, dtype=dtype).reshape(len(rows), width)


def assert_same_as_topk(obj, qs, n, **kwargs):
    """search(qs, n) against get_topk(qs, n): the same floats bit for bit, the same indices."""
    exp_scores, exp_indices = obj.get_topk(qs, n)
    got = obj.search(qs, n, **kwargs)
    assert type(got) is tuple and len(got) == 2
    assert_identical(got[0], as_rows(exp_scores, n, np.float64), f"scores n={n} {kwargs}")
    assert_identical(got[1], as_rows(exp_indices, n, np.int64), f"indices n={n} {kwargs}")


def assert_same_as_scores(obj, qs, doc_n, **kwargs):
    assert_identical(obj.score_matrix(qs, **kwargs), as_rows(obj.get_scores(qs), doc_n, np.float64),
                     f"score_matrix {kwargs}")


def check_against_get_topk(obj, doc_n, qs, ns=None):
    """Every thread count, every n, score_matrix too, and n past the end."""
    for threads in THREADS:
        for n in range(doc_n + 1) if ns is None else ns:
            assert_same_as_topk(obj, qs, n, threads=threads)
        assert_same_as_scores(obj, qs, doc_n, threads=threads)
        with pytest.raises(IndexError, match=N_MATCH):
            obj.search(qs, doc_n + 1, threads=threads)


def allowed_sets(subset, query_count, doc_n):
    """The documents each query may return, read the simple way."""
    def one(s):
        arr = np.asarray(s)
        if arr.dtype == np.bool_:
            return {i for i in range(doc_n) if arr[i]}
        return {int(i) for i in arr.tolist()}

    if subset is None:
        return [set(range(doc_n))] * query_count
    per_query = (isinstance(subset, np.ndarray) and subset.ndim == 2) or (
        isinstance(subset, (list, tuple)) and any(isinstance(s, (list, tuple, range, np.ndarray)) for s in subset))
    if per_query:
        return [one(s) for s in subset]
    return [one(subset)] * query_count


def assert_filtered(got, matrix, allowed, n, where):
    """A search result against the dense oracle's ranking restricted to the allowed documents:
    their best n, then NaN scores and index -1. Any NaN stands for any NaN (the oracle computes in
    Python)."""
    got_scores, got_indices = got
    assert got_scores.dtype == np.float64 and got_indices.dtype == np.int64
    assert got_scores.shape == got_indices.shape == (len(matrix), n), where
    for q, (row, ok) in enumerate(zip(matrix, allowed)):
        order = [i for i in oracle.rank(row) if i in ok][:n]
        pad = n - len(order)
        assert got_indices[q].tolist() == order + [-1] * pad, f"{where} query {q}"
        expected = np.array([row[i] for i in order] + [NAN] * pad, dtype=np.float64)
        nan = np.isnan(expected)
        assert np.array_equal(np.isnan(got_scores[q]), nan), f"{where} query {q}: {got_scores[q]} vs {expected}"
        assert np.array_equal(got_scores[q][~nan].view(np.uint64), expected[~nan].view(np.uint64)), \
            f"{where} query {q}: {got_scores[q]} vs {expected}"


# ------------------------------------------------------------- equal to get_topk and get_scores


@settings(max_examples=150, deadline=None)
@given(table=weight_tables(), qs=many_queries)
def test_weight_tables_search_like_get_topk(table, qs):
    """Degenerate weights written as attributes: NaN, ±inf, ±0, ties."""
    doc_n, tf, idf = table
    check_against_get_topk(model(tf, idf, doc_n), doc_n, qs)


@pytest.mark.parametrize("name", SINGLE_FIELD)
@settings(max_examples=25, deadline=None)
@given(data=st.data())
def test_built_models_search_like_get_topk(name, data):
    corpus = data.draw(corpora, label="corpus")
    obj = build(name, corpus, data.draw(model_params[name], label="params"))
    check_against_get_topk(obj, len(corpus), data.draw(queries, label="queries"))


@st.composite
def field_corpora(draw):
    docs = draw(st.integers(0, 12))
    return [[draw(st.lists(st.sampled_from(VOCAB[:5]), max_size=4)) for _ in range(docs)]
            for _ in range(draw(st.integers(1, 3)))]


@settings(max_examples=40, deadline=None)
@given(corpus=field_corpora(), k=param(1.5, 1.2), b=st.lists(param(0.75, 0.0, 1.0), max_size=3),
       w=st.lists(param(3.0, 1.0, 0.0), max_size=3), qs=queries)
def test_bm25f_searches_like_get_topk(corpus, k, b, w, qs):
    obj = lexoran.BM25F()
    obj.set_model(corpus, k, b, w)
    check_against_get_topk(obj, len(corpus[0]), qs)


@settings(max_examples=40, deadline=None)
@given(corpus=corpora, qs=queries, data=st.data())
def test_plain_base_after_init_and_attribute_writes(corpus, qs, data):
    obj = lexoran.Base()
    obj.init(corpus)
    obj.set_idf()
    terms = sorted(obj.df)
    obj.tf = {t: [data.draw(st.sampled_from([0.0, 1.0, 2.0, -0.0, NAN]), label=t) for _ in corpus] for t in terms}
    check_against_get_topk(obj, len(corpus), qs)


def zipf_corpus(rng, docs, vocabulary=60):
    return [[f"w{min(int(rng.expovariate(0.15)), vocabulary)}" for _ in range(rng.randint(0, 30))]
            for _ in range(docs)]


@pytest.mark.parametrize("name", CLASS_ORDER[1:])
def test_a_large_batch_on_many_threads(name):
    """Enough documents for every top-n method to be chosen and enough queries for every thread to
    take several blocks."""
    rng = random.Random(name)
    corpus = zipf_corpus(rng, 1500)
    obj = getattr(lexoran, name)()
    obj.set_model([corpus, zipf_corpus(rng, 1500)] if name == "BM25F" else corpus)
    qs = [[f"w{int(rng.expovariate(0.1))}" for _ in range(rng.randint(0, 6))] for _ in range(150)]
    for threads in (1, 2, 5, 64, None):
        for n in (0, 1, 10, 200):
            assert_same_as_topk(obj, qs, n, threads=threads)
        assert_same_as_scores(obj, qs, obj.doc_n, threads=threads)


def test_python_threads_search_one_object_at_once():
    rng = random.Random(7)
    obj = lexoran.BM25()
    obj.set_model(zipf_corpus(rng, 2000))
    qs = [[f"w{int(rng.expovariate(0.1))}" for _ in range(4)] for _ in range(60)]
    subset = np.arange(0, 2000, 3)
    expected = [obj.search(qs, 10, threads=1), obj.search(qs, 10, subset=subset, threads=1)]
    results, errors = [], []

    def run():
        try:
            for _ in range(5):
                results.append([obj.search(qs, 10, threads=2), obj.search(qs, 10, subset=subset, threads=2)])
        except Exception as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    workers = [threading.Thread(target=run) for _ in range(4)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    assert not errors
    assert len(results) == 20
    for got in results:
        for (gs, gi), (es, ei) in zip(got, expected):
            assert_identical(gs, es, "scores")
            assert_identical(gi, ei, "indices")


def test_result_arrays():
    obj = build("BM25", [["a", "b"], ["b"], ["c"]])
    scores, indices = obj.search([["a"], ["b"]], 2)
    for arr, dtype in ((scores, np.float64), (indices, np.int64)):
        assert type(arr) is np.ndarray and arr.dtype == dtype and arr.shape == (2, 2)
        assert arr.flags.c_contiguous and arr.flags.writeable and arr.flags.owndata
    assert obj.search([], 3)[0].shape == (0, 3) and obj.search([], 3)[1].shape == (0, 3)
    assert obj.score_matrix([]).shape == (0, 3)
    assert lexoran.Base().score_matrix([["a"]]).shape == (1, 0)


def test_n_defaults_to_ten():
    obj = build("BM25", [["a"]] * 12)
    assert obj.search([["a"]])[1].shape == (1, 10)
    with pytest.raises(IndexError, match=N_MATCH):
        build("BM25", [["a"]] * 9).search([["a"]])


# ------------------------------------------------------------- subsets


def subset_model():
    """300 documents: ties, NaN, -inf and both zeros, in blocks and scattered, and columns whose
    fill is not zero, so that most documents share one score."""
    doc_n = 300
    x = [float(d % 7) for d in range(doc_n)]
    for d in range(40, 60):
        x[d] = NAN
    x[100], x[101], x[250] = -INF, -0.0, INF
    y = [1.5] * doc_n
    for d in (3, 64, 65, 128, 200, 299):
        y[d] = 4.0
    tf, idf = {"x": x, "y": y}, {"x": 1.0, "y": 2.0}
    return model(tf, idf, doc_n), doc_n, tf, idf


SUBSET_QUERIES = [["x"], ["y"], ["x", "y"], ["zz"], []]


def mask_of(doc_n, docs):
    mask = np.zeros(doc_n, dtype=bool)
    mask[list(docs)] = True
    return mask


# Each case: subset for 300 documents and the five queries above.
SUBSETS = {
    "half the documents as a mask": mask_of(300, range(0, 300, 2)),
    "a few documents as a mask": mask_of(300, [299, 45, 3]),
    "a strided view as a mask": mask_of(600, range(0, 600, 3))[::2],
    "indices in any order": np.array([250, 3, 101, 100, 45, 0, 64]),
    "repeated indices count once": [5, 5, 65, 65, 65, 2, 5],
    "many indices below the last document": list(range(150)) + [10, 20],
    "unsigned indices": np.array([7, 6, 299, 1], dtype=np.uint32),
    "narrow integer indices": np.array([1, 3, 64], dtype=np.int8),
    "a tuple of indices": (128, 3),
    "a range of indices": range(60, 140),
    "empty": [],
    "an empty array of indices": np.array([], dtype=np.int64),
    "every document excluded": np.zeros(300, dtype=bool),
    "every document allowed (mask)": np.ones(300, dtype=bool),
    "every document allowed (indices)": np.arange(300)[::-1],
    "per query: masks and index lists mixed": [
        mask_of(300, range(40, 70)), [299, 298, 3], np.array([64, 65], dtype=np.uint16), [], np.ones(300, bool)],
    "per query: a two-dimensional mask": np.array([mask_of(300, range(q, 300, q + 2)) for q in range(5)]),
    "per query: tuples": ((1,), (2, 3), (), (0,), (299,)),
    "per query: ranges and arrays": [range(5), np.arange(290, 300), range(0), range(100, 300, 7), np.array([1])],
}


@pytest.mark.parametrize("subset", SUBSETS.values(), ids=SUBSETS.keys())
def test_subsets_rank_the_allowed_documents(subset):
    obj, doc_n, tf, idf = subset_model()
    matrix = oracle.scores(doc_n, tf, idf, SUBSET_QUERIES)
    allowed = allowed_sets(subset, len(SUBSET_QUERIES), doc_n)
    for threads in (1, 2, None):
        for n in (0, 1, 2, 5, 64, 150, doc_n):
            got = obj.search(SUBSET_QUERIES, n, subset=subset, threads=threads)
            assert_filtered(got, matrix, allowed, n, f"n={n} threads={threads}")


@pytest.mark.parametrize("subset", [np.ones(300, dtype=bool), list(range(300)), np.arange(300)[::-1]],
                         ids=["mask", "list", "array"])
def test_every_document_allowed_is_get_topk(subset):
    obj, doc_n, _, _ = subset_model()
    for n in (0, 1, 7, 64, 65, doc_n):
        assert_same_as_topk(obj, SUBSET_QUERIES, n, subset=subset)


def test_fewer_allowed_than_n_pad_with_nan_and_minus_one():
    obj = build("BM25", [["a"], ["b"], ["a", "a"], []])
    scores, indices = obj.search([["a"], ["b"]], 3, subset=[3, 2])
    assert indices.tolist() == [[2, 3, -1], [2, 3, -1]]
    assert scores[0, 0] > 0 and scores[0, 1] == 0.0 and math.isnan(scores[0, 2])
    assert scores[1, 0] == scores[1, 1] == 0.0 and math.isnan(scores[1, 2])


@st.composite
def subsets_for(draw, doc_n, query_count):
    def one():
        if draw(st.booleans()):
            return np.array(draw(st.lists(st.booleans(), min_size=doc_n, max_size=doc_n)), dtype=bool)
        return draw(st.lists(st.integers(0, max(doc_n - 1, 0)), max_size=doc_n * 2 if doc_n else 0))

    if query_count and draw(st.booleans()):
        return [one() for _ in range(query_count)]
    return one()


@settings(max_examples=200, deadline=None)
@given(table=weight_tables(), qs=many_queries, data=st.data())
def test_random_subsets_match_the_restricted_oracle(table, qs, data):
    doc_n, tf, idf = table
    subset = data.draw(subsets_for(doc_n, len(qs)), label="subset")
    n = data.draw(st.integers(0, doc_n), label="n")
    threads = data.draw(st.sampled_from(THREADS), label="threads")
    got = model(tf, idf, doc_n).search(qs, n, subset=subset, threads=threads)
    assert_filtered(got, oracle.scores(doc_n, tf, idf, qs), allowed_sets(subset, len(qs), doc_n), n, "search")


# ------------------------------------------------------------- refused arguments

QS3 = [["x"], ["y"], ["x", "y"]]

# Each case: keyword arguments of search on the 300-document model with three queries, the
# exception, and what its message must name.
BAD = {
    "a mask one short": (dict(subset=np.ones(299, bool)), ValueError, r"^subset: the mask's length is 299; "
                                                                      r"it must be the document count \(300\)$"),
    "a mask one long": (dict(subset=np.ones(301, bool)), ValueError, r"mask's length is 301"),
    "an empty mask": (dict(subset=np.array([], dtype=bool)), ValueError, r"mask's length is 0"),
    "an index at doc_n": (dict(subset=[0, 300]), IndexError, r"^subset: index 300 is out of range for 300 documents$"),
    "a negative index": (dict(subset=np.array([5, -1, 400])), IndexError, r"^subset: index -1 is out of range"),
    "an index past 32 bits": (dict(subset=np.array([2**63 + 5], dtype=np.uint64)), IndexError,
                              r"index 9223372036854775813 is out of range"),
    "float indices": (dict(subset=[1.0, 2.0]), ValueError, r"^subset must hold booleans .* not float64$"),
    "a float array": (dict(subset=np.zeros(300)), ValueError, r"not float64"),
    "object entries": (dict(subset=np.array([1, None], dtype=object)), ValueError, r"not object"),
    "str entries": (dict(subset=["1", "2"]), ValueError, r"^subset must hold booleans \(a mask\) or integers"),
    "a str": (dict(subset="12"), ValueError, r"must hold booleans"),
    "a number": (dict(subset=3), ValueError, r"^subset must be one-dimensional .* not 0-dimensional$"),
    "per query, too few": (dict(subset=[[1], [2]]), ValueError, r"^subset gives 2 per-query subsets for 3 queries"),
    "per query, too many": (dict(subset=[[1], [2], [3], [4]]), ValueError, r"gives 4 per-query subsets for 3"),
    "per query, a 2-D mask of too few rows": (dict(subset=np.ones((2, 300), bool)), ValueError,
                                              r"gives 2 per-query subsets for 3 queries"),
    "per query, a bad dtype": (dict(subset=[[1], [1.5], [2]]), ValueError,
                               r"^subset of query 1 must hold booleans .* not float64$"),
    "per query, an index out of range": (dict(subset=[[1], [2], np.array([3, 300])]), IndexError,
                                         r"^subset of query 2: index 300 is out of range for 300 documents$"),
    "per query, a short mask": (dict(subset=[np.ones(300, bool), np.ones(3, bool), []]), ValueError,
                                r"^subset of query 1: the mask's length is 3"),
    "per query, a number": (dict(subset=[[1], 2, [3]]), ValueError, r"^subset of query 1 must be one-dimensional"),
    "per query, two dimensions": (dict(subset=[[1], [[2]], [3]]), ValueError,
                                  r"^subset of query 1 must be one-dimensional .* not 2-dimensional$"),
    "no threads": (dict(threads=0), ValueError, r"^threads must be at least 1, not 0$"),
    "negative threads": (dict(threads=-2), ValueError, r"^threads must be at least 1, not -2$"),
}


@pytest.mark.parametrize("kwargs, error, message", BAD.values(), ids=BAD.keys())
def test_bad_subsets_and_threads_are_refused(kwargs, error, message):
    obj = subset_model()[0]
    with pytest.raises(error, match=message):
        obj.search(QS3, 5, **kwargs)


@pytest.mark.parametrize("threads, error", [(0, ValueError), (-1, ValueError), (1.5, TypeError), ("2", TypeError)])
def test_score_matrix_refuses_bad_threads(threads, error):
    with pytest.raises(error):
        subset_model()[0].score_matrix(QS3, threads=threads)


# Every integer argument of search and score_matrix, and what its message says it must be.
INTEGER_ARGUMENTS = {
    "search n": (lambda o, v: o.search(QS3, v), "n must be an int"),
    "search n by keyword": (lambda o, v: o.search(QS3, n=v, subset=[1]), "n must be an int"),
    "search threads": (lambda o, v: o.search(QS3, 5, threads=v), "threads must be an int or None"),
    "score_matrix threads": (lambda o, v: o.score_matrix(QS3, threads=v), "threads must be an int or None"),
}
BOOLS = [True, False, np.True_, np.False_]


@pytest.mark.parametrize("value", BOOLS, ids=repr)
@pytest.mark.parametrize("call, message", INTEGER_ARGUMENTS.values(), ids=INTEGER_ARGUMENTS.keys())
def test_bools_are_refused_as_integer_arguments(call, message, value):
    """bool is an int to Python (NumPy's converts to one), but never meant as a count."""
    type_name = "bool" if type(value) is bool else "numpy." + type(value).__name__
    with pytest.raises(TypeError, match="^" + re.escape(f"{message}, not '{type_name}'") + "$"):
        call(subset_model()[0], value)


@pytest.mark.parametrize("call", [
    lambda o: o.search(QS3, 5, [1, 2]),  # subset is keyword-only
    lambda o: o.search(QS3, 5, None, 2),
    lambda o: o.search(QS3, -1),
    lambda o: o.search(QS3, 1.5),
    lambda o: o.search(["x"]),
    lambda o: o.score_matrix(QS3, 2),  # threads is keyword-only
])
def test_argument_mismatch_is_a_type_error(call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(subset_model()[0])


def test_checks_come_in_get_topk_order():
    """A tf vector shorter than doc_n before n, n before the subset's indices."""
    obj = model({"a": [1.0, 2.0]}, {"a": 1.0}, 2)
    with pytest.raises(IndexError, match=N_MATCH):
        obj.search([["a"]], 3, subset=[7])
    obj.doc_n = 3
    for call in (lambda: obj.search([["a"]], 9), lambda: obj.get_topk([["a"]], 9), lambda: obj.score_matrix([["a"]]),
                 lambda: obj.get_scores([["a"]])):
        with pytest.raises(ValueError, match=r"^tf vector of term 'a' holds 2 weights, fewer than doc_n \(3\)$"):
            call()
