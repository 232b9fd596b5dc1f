"""BM25F: per-field normalisation and weights, one saturation, field documents."""

import math

import pytest
from hypothesis import given, settings, strategies as st

import lexoran
import oracle
from helpers import (
    N_MESSAGE,
    VOCAB,
    assert_same,
    check_retrieval,
    expected_fields,
    param,
    queries,
    state,
)

N_MATCH = r"^Parameter 'n' exceeds the document length\.$"
FIELDS = [[["a", "b"], ["b"]], [["a", "a", "c"], ["c", "d"]]]


def near(x, fraction):
    return abs(x - fraction) <= math.ulp(fraction)


def built(corpus=FIELDS, *rest):
    obj = lexoran.BM25F()
    obj.set_model(corpus, *rest)
    return obj


def test_worked_example():
    obj = built()
    assert obj.field_dl == [[2, 1], [3, 2]] and obj.field_avgdl == [1.5, 2.5]
    assert_same(obj.total_df, {"a": 2.0, "b": 2.0, "c": 2.0, "d": 1.0})
    assert obj.doc_n == 2 and obj.avgdl == 0.0 and obj.dl == [] and obj.df == {} and obj.freq == []
    assert_same(obj.field_freq, [[{"a": 1, "b": 1}, {"b": 1}], [{"a": 2, "c": 1}, {"c": 1, "d": 1}]])
    tf = obj.tf
    assert round(tf["a"][0], 2) == 1.84 and tf["a"][1] == 0.0
    for term, fractions in {"b": [20 / 13, 20 / 11], "c": [100 / 109, 100 / 91], "d": [0.0, 100 / 91]}.items():
        assert all(near(x, f) for x, f in zip(tf[term], fractions)), (term, tf[term])
    assert obj.idf["a"] == obj.idf["b"] == obj.idf["c"] == math.log(3) - math.log(2.5)
    assert obj.idf["d"] == math.log(3) - math.log(1.5)
    s = obj.get_scores([["a"], ["c", "d"]])
    assert [round(x, 2) for x in s[0]] == [0.33, 0.0] and [round(x, 2) for x in s[1]] == [0.17, 0.96]
    fm = oracle.FieldModel(FIELDS, 1.5, [0.75, 0.75], [3.0, 1.0])
    assert_same(state(obj), expected_fields(fm))


@pytest.mark.parametrize(
    "corpus, b, w, fitted_b, fitted_w",
    [
        ([[["a"]]], [0.75, 0.75], [3.0, 1.0], [0.75], [3.0]),
        ([[["a"]], [["b"]], [["c"]]], [0.75, 0.75], [3.0, 1.0], [0.75] * 3, [3.0, 1.0, 1.0]),
        ([[["a"]], [["b"]]], [0.1, 0.2, 0.3], [5.0, 6.0, 7.0, 8.0], [0.1, 0.2], [5.0, 6.0]),
        ([[["a"]], [["b"]]], [], [], [0.75, 0.75], [1.0, 1.0]),
        ([], [0.5], [2.0], [], []),
    ],
)
def test_b_and_w_are_fitted_to_the_field_count(corpus, b, w, fitted_b, fitted_w):
    obj = built(corpus, 1.5, b, w)
    assert_same(obj.b, fitted_b)
    assert_same(obj.w, fitted_w)


def test_empty_corpus():
    obj = built([], 1.2)
    assert obj.doc_n == 0 and obj.tf == {} and obj.idf == {} and obj.field_dl == [] and obj.total_df == {}
    assert obj.get_scores([["a"]]) == [[]]


def test_term_of_one_field_gets_weight_only_from_it():
    obj = built([[["a"], ["b"], ["a", "b"]], [["c"], ["c"], []]], 1.5, [0.0, 1.0], [2.0, 1.0])
    # b = 0: the part is count × weight whatever the length
    assert obj.tf["a"] == [2.5 * 2.0 / (1.5 + 2.0), 0.0, 2.5 * 2.0 / (1.5 + 2.0)]
    # b = 1 and an empty field: 0/0 for every term of that field
    assert math.isnan(obj.tf["c"][2]) and obj.tf["c"][0] > 0


def test_k_zero_gives_one_or_nan():
    obj = built(FIELDS, 0.0)
    assert obj.tf["b"] == [1.0, 1.0]
    assert obj.tf["d"][1] == 1.0 and math.isnan(obj.tf["d"][0])


# ----------------------------------------------------------------- oracle


@st.composite
def field_corpora(draw, max_docs=6):
    fields = draw(st.integers(0, 3))
    docs = draw(st.integers(0, max_docs))
    return [
        [draw(st.lists(st.sampled_from(VOCAB[:5]), max_size=4)) for _ in range(docs)]
        for _ in range(fields)
    ]


field_params = st.fixed_dictionaries(
    {
        "k": param(1.5, 1.2, 2.0),
        "b": st.lists(param(0.75, 0.0, 1.0), max_size=4),
        "w": st.lists(param(3.0, 1.0, 0.0, -1.0), max_size=4),
    }
)


@settings(max_examples=200, deadline=None)
@given(corpus=st.one_of(field_corpora(), field_corpora(20)), p=field_params, qs=queries)
def test_model_matches_dense_oracle(corpus, p, qs):
    obj = built(corpus, p["k"], p["b"], p["w"])
    fm = oracle.FieldModel(corpus, p["k"], p["b"], p["w"])
    assert_same(state(obj), expected_fields(fm))
    docs = [{"id": str(i), "title": f"t{i}"} for i in range(fm.doc_n)] + [{"never": "returned"}]
    check_retrieval(obj, fm.doc_n, fm.tf, fm.idf, qs)
    for n in range(fm.doc_n + 1):
        _, idx = oracle.topk(fm.doc_n, fm.tf, fm.idf, qs, n)
        assert obj.get_topk_docs(qs, docs, n) == [[docs[i] for i in row] for row in idx]


@settings(max_examples=80, deadline=None)
@given(corpus=field_corpora(8), p=field_params, again=field_params, data=st.data(), qs=queries)
def test_set_tf_again_adds_to_the_saturated_weights(corpus, p, again, data, qs):
    obj = built(corpus, p["k"], p["b"], p["w"])
    fm = oracle.FieldModel(corpus, p["k"], p["b"], p["w"])
    field_n = data.draw(st.integers(0, len(corpus)), label="field_n")
    b = oracle.fit(again["b"], field_n, 0.5) + again["b"][:2]
    w = oracle.fit(again["w"], field_n, 2.0)
    obj.set_tf(field_n, again["k"], b, w)
    fm.set_tf(field_n, again["k"], b, w)
    obj.set_idf()
    fm.set_idf()
    assert_same(state(obj), {**expected_fields(fm), "k": fm.k, "b": fm.b, "w": fm.w})
    check_retrieval(obj, fm.doc_n, fm.tf, fm.idf, qs)


@settings(max_examples=60, deadline=None)
@given(first=field_corpora(), second=field_corpora(), p=field_params, q=field_params)
def test_set_model_on_a_held_model_equals_a_fresh_object(first, second, p, q):
    obj = built(first, p["k"], p["b"], p["w"])
    obj.set_model(second, q["k"], q["b"], q["w"])
    assert_same(state(obj), state(built(second, q["k"], q["b"], q["w"])))


# ------------------------------------------------------------ odd input


@pytest.mark.parametrize(
    "corpus",
    [
        [[["a"], ["b"]], [["c"]]],
        [[["a"]], [["b"], []], [["c"]]],
        [[], [["a"]]],
    ],
)
def test_fields_with_different_document_counts_are_refused(corpus):
    obj = built()
    before = state(obj)
    with pytest.raises(ValueError):
        obj.set_model(corpus)
    assert_same(state(obj), before)
    fresh = lexoran.BM25F()
    with pytest.raises(ValueError):
        fresh.set_model(corpus)
    assert_same(state(fresh), state(lexoran.BM25F()))


@pytest.mark.parametrize(
    "field_n, b, w, member",
    [
        (3, [0.75] * 3, [1.0] * 3, "field"),
        (2, [0.75], [1.0, 1.0], "b"),
        (2, [0.75, 0.75], [1.0], "w"),
        (1, [], [1.0], "b"),
    ],
)
def test_set_tf_beyond_what_is_held_is_refused(field_n, b, w, member):
    obj = built()
    before = state(obj)
    with pytest.raises(ValueError, match=member):
        obj.set_tf(field_n, 1.5, b, w)
    assert_same(state(obj), before)


def shorten(attr, outer=None):
    def edit(obj):
        value = getattr(obj, attr)
        if outer is None:
            value = value[:1]
        else:
            value[outer] = value[outer][:1]
        setattr(obj, attr, value)
    return edit


@pytest.mark.parametrize(
    "edit, member",
    [
        (lambda o: setattr(o, "doc_n", 5), "field_dl|field_freq"),
        (shorten("field_avgdl"), "field_avgdl"),
        (shorten("field_dl"), "field_dl"),
        (shorten("field_freq"), "field_freq"),
        (shorten("field_dl", 1), "field_dl"),
        (shorten("field_freq", 0), "field_freq"),
    ],
)
def test_set_tf_refuses_per_field_members_that_fall_short(edit, member):
    obj = built()
    edit(obj)
    before = state(obj)
    with pytest.raises(ValueError, match=member):
        obj.set_tf(2, 1.5, [0.75, 0.75], [1.0, 1.0])
    assert_same(state(obj), before)


def test_load_leaves_the_base_statistics_alone(tmp_path):
    path = str(tmp_path / "f.pkl")
    built().save_model(path)
    obj = lexoran.BM25F()
    obj.init([["x", "y"], ["y"], []])
    obj.load_model(path)
    assert obj.doc_n == 2 and obj.avgdl == 1.0 and obj.dl == [2, 1, 0]
    assert_same(obj.df, {"x": 1.0, "y": 2.0})
    assert_same(obj.freq, [{"x": 1, "y": 1}, {"y": 1}, {}])
    assert_same(obj.tf, built().tf)


def test_set_tf_on_a_fresh_object_with_no_fields():
    obj = lexoran.BM25F()
    obj.set_tf(0, 1.5, [], [])
    obj.set_idf()
    assert_same(state(obj), state(lexoran.BM25F()))
    with pytest.raises(ValueError):
        obj.set_tf(1, 1.5, [0.75], [1.0])


def test_attribute_writes_recompute_nothing():
    obj = built()
    before = state(obj)
    obj.field_avgdl = [1.0, 1.0]
    obj.w = [1.0, 1.0]
    obj.k = 0.0
    for attr in ("tf", "idf", "field_dl", "total_df"):
        assert_same(getattr(obj, attr), before[attr])


# ------------------------------------------------------------- documents

DOCS = [{"title": "zero", "body": "0"}, {"title": "one"}, {}]


def three():
    return built([[["a"], ["a", "a"], ["b"]], [["x"], [], ["a"]]])


def test_topk_docs_are_copies_in_ranking_order():
    obj = three()
    _, idx = obj.get_topk([["a"], ["b", "x"]], 3)
    got = obj.get_topk_docs([["a"], ["b", "x"]], DOCS + [{"extra": "never"}], 3)
    assert got == [[DOCS[i] for i in row] for row in idx]
    got[0][0]["title"] = "changed"
    assert DOCS[0]["title"] == "zero" and DOCS[1]["title"] == "one"


def test_topk_docs_bounds():
    obj = three()
    assert obj.get_topk_docs([["a"], []], DOCS, 0) == [[], []]
    assert obj.get_topk_docs([], DOCS, 3) == []
    assert obj.get_topk_docs(queries=[["b"]], docs=DOCS, n=1) == [[DOCS[2]]]
    for queries_ in ([["a"]], []):
        with pytest.raises(IndexError, match=N_MATCH):
            obj.get_topk_docs(queries_, DOCS + [{}], 4)
    with pytest.raises(IndexError, match=N_MATCH):
        lexoran.BM25F().get_topk_docs([["a"]], DOCS)


@pytest.mark.parametrize("n", [0, 1, 3])
def test_topk_docs_with_too_few_documents(n):
    with pytest.raises(IndexError) as err:
        three().get_topk_docs([["a"]], DOCS[:2], n)
    assert str(err.value) != N_MESSAGE


@pytest.mark.parametrize("docs", [[{"a": 1}], [["a", "b"]], ["text"], [{1: "a"}]])
def test_topk_docs_must_be_string_maps(docs):
    with pytest.raises(TypeError):
        three().get_topk_docs([["a"]], docs * 3, 1)


def test_topk_docs_keys_as_bytes_are_decoded():
    got = three().get_topk_docs([["b"]], [{}, {}, {b"k": bytearray(b"v")}], 1)
    assert got == [[{"k": "v"}]]
