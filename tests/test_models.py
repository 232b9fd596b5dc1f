"""Weights of the single-field models: worked examples and the dense oracle."""

import math

import pytest
from hypothesis import given, settings, strategies as st

import lexoran
import oracle
from helpers import (
    DEFAULTS,
    PARAM_ORDER,
    SINGLE_FIELD,
    args,
    assert_same,
    assert_state,
    build,
    check_retrieval,
    corpora,
    expected_state,
    model_params,
    queries,
    state,
)

CORPUS = [["a", "b", "a"], ["b"]]


def near(x, fraction):
    """Within one unit in the last place of the fraction's nearest double."""
    return abs(x - fraction) <= math.ulp(fraction)


# Each fraction is the exact value; the library may land on either neighbour
# only where the formula's grouping rounds twice.
WORKED = [
    ("TFIDF", {"a": [2 / 3, 0.0], "b": [1 / 3, 1.0]}),
    ("BM25", {"a": [16 / 13, 0.0], "b": [40 / 49, 40 / 31]}),
    ("BM11", {"a": [20 / 17, 0.0], "b": [10 / 13, 10 / 7]}),
    ("BM15", {"a": [10 / 7, 0.0], "b": [1.0, 1.0]}),
    ("BM25L", {"a": [45 / 29, 1.0], "b": [95 / 71, 65 / 41]}),
    ("BM25Plus", {"a": [29 / 13, 1.0], "b": [89 / 49, 71 / 31]}),
]


@pytest.mark.parametrize("name, weights", [pytest.param(*w, id=w[0]) for w in WORKED])
def test_worked_example_with_defaults(name, weights):
    obj = getattr(lexoran, name)()
    obj.set_model(CORPUS)  # defaults
    assert obj.doc_n == 2 and obj.dl == [3, 1]
    tf = obj.tf
    assert set(tf) == {"a", "b"}
    for term, fractions in weights.items():
        assert len(tf[term]) == 2
        for got, exp in zip(tf[term], fractions):
            assert near(got, exp), (term, got, exp)
    # and bit for bit what the formula's own grouping gives
    assert_state(obj, expected_state(name, oracle.Model(name, CORPUS, **DEFAULTS[name])))


def test_tfidf_idf_and_avgdl():
    obj = lexoran.TFIDF()
    obj.set_model(CORPUS)
    assert obj.idf["a"] == 0.0
    assert obj.idf["b"] == math.log(2) - math.log(3)
    assert obj.avgdl == 2.0  # init still sets it
    one = lexoran.TFIDF()
    one.set_model([["x", "y", "x", "z"]])
    assert one.idf == {t: -math.log(2) for t in "xyz"}
    assert one.tf["y"] == [0.25] and one.tf["x"] == [0.5]


def test_tfidf_own_set_idf_and_set_tf_recompute_from_statistics():
    obj = lexoran.TFIDF()
    obj.set_model(CORPUS)
    obj.idf = {"stale": 9.0, "a": 9.0}
    obj.tf = {"stale": [1.0, 2.0]}
    obj.set_idf()
    obj.set_tf()
    assert obj.idf == {"stale": 9.0, "a": 0.0, "b": math.log(2) - math.log(3)}
    assert obj.tf["stale"] == [1.0, 2.0]  # terms outside df are left alone
    assert obj.tf["a"] == [2 / 3, 0.0]


@pytest.mark.parametrize("name", ["BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T"])
def test_default_parameters_equal_explicit_ones(name):
    implicit = getattr(lexoran, name)()
    implicit.set_model(CORPUS)
    explicit = build(name, CORPUS, DEFAULTS[name])
    keywords = getattr(lexoran, name)()
    keywords.set_model(corpus=CORPUS, **dict(reversed(list(DEFAULTS[name].items()))))
    assert_same(state(implicit), state(explicit))
    assert_same(state(keywords), state(explicit))
    for p, v in DEFAULTS[name].items():
        assert_same(getattr(implicit, p), v, p)


@pytest.mark.parametrize("k", [1.5, 0.3, 7.0])
def test_bm11_and_bm15_are_bm25_at_the_extremes_of_b(k):
    corpus = [["a", "b", "a", "c"], ["b"], ["c", "c", "a"], []]
    for name, b in [("BM11", 1.0), ("BM15", 0.0)]:
        bm25 = build("BM25", corpus, {"k": k, "b": b})
        other = build(name, corpus, {"k": k})
        assert_same(other.tf, bm25.tf, f"{name} vs BM25 b={b}")


@pytest.mark.parametrize(
    "k, b, expect",
    [
        (0.0, 0.75, lambda f, L: 1.0 if f else math.nan),  # k = 0: f/f, and 0/0 without the term
        (1.5, 0.0, lambda f, L: f * 2.5 / (f + 1.5)),  # no length normalisation
    ],
)
def test_bm25_degenerate_parameters(k, b, expect):
    corpus = [["a", "a", "b"], ["b"], ["a", "c", "c", "c"]]
    obj = build("BM25", corpus, {"k": k, "b": b})
    st_ = oracle.Stats(corpus)
    for term, vec in obj.tf.items():
        for f, L, got in zip(st_.counts(term), st_.dl, vec):
            want = expect(f, L)
            assert (math.isnan(got) and math.isnan(want)) or near(got, want)


def test_bm25_empty_document_under_full_normalisation_is_nan():
    obj = build("BM25", [["a"], []], {"k": 1.2, "b": 1.0})
    assert obj.tf["a"][0] > 0 and math.isnan(obj.tf["a"][1])


@pytest.mark.parametrize("name", ["BM25L", "BM25Plus"])
def test_delta_models_lift_documents_without_the_term(name):
    corpus = [["a", "b"], ["b", "b", "c"], ["c"]]
    obj = build(name, corpus, {"k": 1.5, "b": 0.75, "delta": 1.0})
    # with the defaults both give exactly 1.0 where the term is absent
    assert obj.tf["a"][1:] == [1.0, 1.0]
    zero = build(name, corpus, {"k": 1.5, "b": 0.75, "delta": 0.0})
    assert zero.tf["a"][1:] == [0.0, 0.0]
    # an absent term still adds idf × weight to every document
    scores = obj.get_scores([["a"]])[0]
    assert scores[1] == scores[2] == obj.idf["a"]


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_empty_corpus(name):
    obj = build(name, [])
    assert obj.doc_n == 0 and obj.dl == [] and obj.freq == [] and obj.df == {}
    assert obj.tf == {} and obj.idf == {}
    assert math.isnan(obj.avgdl)
    assert obj.get_scores([["a"], []]) == [[], []]


# ------------------------------------------------------------------ oracle


@pytest.mark.parametrize("name", SINGLE_FIELD)
@settings(max_examples=100, deadline=None)
@given(data=st.data(), corpus=corpora, qs=queries)
def test_model_matches_dense_oracle(name, data, corpus, qs):
    """Every attribute, score and ranking, bit for bit."""
    params = data.draw(model_params[name], label="params")
    obj = build(name, corpus, params)
    model = oracle.Model(name, corpus, **params)
    assert_state(obj, expected_state(name, model))
    docs = [f"doc {i}" for i in range(model.doc_n)] + ["never returned"]
    check_retrieval(obj, model.doc_n, model.tf, model.idf, qs, docs)


def test_more_distinct_counts_and_lengths_than_weight_codes():
    # Terms held 1 to 50 times, and a filler that gives each document a length of its own:
    # 1,320 lengths × 50 counts are more distinct (count, length) pairs than 2-byte codes can
    # number, so the build gives up on codes part-way and must still keep every count.
    corpus = [[f"t{j}" for j in range(50) for _ in range(j + 1)] + ["filler"] * (d + 1) for d in range(1320)]
    obj = build("BM25", corpus)
    model = oracle.Model("BM25", corpus, **DEFAULTS["BM25"])
    assert_state(obj, expected_state("BM25", model))
    qs = [["t0", "t49"], ["filler", "t7", "t7"]]
    assert_same(obj.get_scores(qs), oracle.scores(model.doc_n, model.tf, model.idf, qs))


@pytest.mark.parametrize("name", [n for n in SINGLE_FIELD if n != "TFIDF"])
@settings(max_examples=40, deadline=None)
@given(data=st.data(), corpus=corpora, qs=queries)
def test_set_tf_reweights_without_touching_the_parameters(name, data, corpus, qs):
    first = data.draw(model_params[name], label="first")
    second = data.draw(model_params[name], label="second")
    obj = build(name, corpus, first)
    obj.set_tf(*args(name, second))
    model = oracle.Model(name, corpus, **second)
    for p in PARAM_ORDER[name]:
        assert_same(getattr(obj, p), first[p], p)
    assert_same(obj.tf, model.tf, "tf")
    if name == "BM25T":
        assert_same(obj.optk_set, model.optk_set, "optk_set")
    check_retrieval(obj, model.doc_n, model.tf, model.idf, qs)


@pytest.mark.parametrize("name", SINGLE_FIELD)
@settings(max_examples=30, deadline=None)
@given(data=st.data(), first=corpora, second=corpora, qs=queries)
def test_set_model_again_forgets_the_first_corpus(name, data, first, second, qs):
    params = data.draw(model_params[name], label="params")
    obj = build(name, first, params)
    obj.set_model(second, *args(name, params))
    model = oracle.Model(name, second, **params)
    if name == "BM25T":
        # optk_set keeps the entries of terms that left the vocabulary
        extra = {t: v for t, v in build(name, first, params).optk_set.items() if t not in model.optk_set}
        model.optk_set = {**extra, **model.optk_set}
    assert_state(obj, expected_state(name, model))
    check_retrieval(obj, model.doc_n, model.tf, model.idf, qs)


@pytest.mark.parametrize("name", SINGLE_FIELD)
@settings(max_examples=30, deadline=None)
@given(data=st.data(), first=corpora, second=corpora, qs=queries)
def test_set_tf_follows_statistics_written_from_python(name, data, first, second, qs):
    """Statistics assigned as attributes are what the next set_tf reads."""
    params = data.draw(model_params[name], label="params")
    obj = build(name, first, params)
    st_ = oracle.Stats(second)
    obj.doc_n = st_.doc_n
    obj.dl = st_.dl
    obj.freq = st_.freq
    obj.df = st_.df
    obj.avgdl = st_.avgdl
    obj.tf = {}
    obj.idf = {}
    if name == "TFIDF":
        obj.set_idf()
        obj.set_tf()
    else:
        obj.set_idf()
        obj.set_tf(*args(name, params))
    model = oracle.Model(name, second, **params)
    assert_same(obj.idf, model.idf, "idf")
    assert_same(obj.tf, model.tf, "tf")
    check_retrieval(obj, model.doc_n, model.tf, model.idf, qs)


@pytest.mark.parametrize("name", SINGLE_FIELD)
@pytest.mark.parametrize(
    "attr, edit, member",
    [
        ("doc_n", lambda o: o.doc_n + 1, "dl|freq"),
        ("dl", lambda o: o.dl[:-1], "dl"),
        ("freq", lambda o: o.freq[:-1], "freq"),
    ],
)
def test_set_tf_refuses_statistics_shorter_than_the_document_count(name, attr, edit, member):
    obj = build(name, [["a", "b"], ["b"], ["c", "a", "a"]])
    setattr(obj, attr, edit(obj))
    before = state(obj)
    if name == "BM15" and attr == "dl":
        obj.set_tf(*args(name, DEFAULTS[name]))  # its weights never read a length
        assert_state(obj, before)
        return
    with pytest.raises(ValueError, match=member):
        obj.set_tf(*args(name, DEFAULTS[name]))
    assert_state(obj, before)


def test_base_set_idf_called_on_tfidf_uses_the_base_formula():
    obj = lexoran.TFIDF()
    obj.set_model(CORPUS)
    lexoran.Base.set_idf(obj)
    assert obj.idf == {"a": math.log(3) - math.log(1.5), "b": math.log(3) - math.log(2.5)}
    obj.set_idf()
    assert obj.idf == {"a": 0.0, "b": math.log(2) - math.log(3)}


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_set_tf_touches_only_terms_of_df(name):
    obj = build(name, CORPUS)
    obj.tf = {**obj.tf, "stale": [5.0, 6.0]}
    if name == "TFIDF":
        obj.set_tf()
    else:
        obj.set_tf(*args(name, DEFAULTS[name]))
    assert obj.tf["stale"] == [5.0, 6.0]
    assert_same(obj.tf, {**oracle.Model(name, CORPUS, **DEFAULTS[name]).tf, "stale": [5.0, 6.0]})


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_terms_of_df_without_documents_get_empty_vectors(name):
    obj = getattr(lexoran, name)()
    obj.df = {"a": 1.0, "b": 2.0}
    if name == "TFIDF":
        obj.set_tf()
    else:
        obj.set_tf(*args(name, DEFAULTS[name]))
    assert obj.tf == {"a": [], "b": []}
    if name == "BM25T":
        # the iteration still runs, with a log sum of 0.0
        assert_same(obj.optk_set, {t: oracle.compute_optimal_k(obj.df, t, 1.5, 0.0, 0.05, 100) for t in "ab"})
