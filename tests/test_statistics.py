"""Corpus statistics and the inverse document frequency of Base."""

import collections
import math

import pytest
from hypothesis import given, settings

import lexoran
import oracle
from helpers import assert_same, corpora


def stats_state(obj):
    return {a: getattr(obj, a) for a in ("doc_n", "avgdl", "dl", "freq", "df", "idf", "tf")}


def expected_stats(corpus, idf=None):
    s = oracle.Stats(corpus)
    return {"doc_n": s.doc_n, "avgdl": s.avgdl, "dl": s.dl, "freq": s.freq, "df": s.df,
            "idf": {} if idf is None else idf, "tf": {}}


def test_fresh_object():
    obj = lexoran.Base()
    assert_same(stats_state(obj), {"doc_n": 0, "avgdl": 0.0, "dl": [], "freq": [], "df": {}, "idf": {}, "tf": {}})


def test_two_document_example():
    obj = lexoran.Base()
    obj.init([["a", "b"], ["a"]])
    assert obj.doc_n == 2 and obj.dl == [2, 1] and obj.avgdl == 1.5
    assert_same(obj.df, {"a": 2.0, "b": 1.0})
    assert obj.idf == {}
    obj.set_idf()
    assert_same(obj.idf, {"a": math.log(3) - math.log(2.5), "b": math.log(3) - math.log(1.5)})


def test_repeats_count_in_freq_but_once_in_df():
    obj = lexoran.Base()
    obj.init([["a", "a", "b"], [], ["A", "a"]])
    assert obj.dl == [3, 0, 2]
    assert_same(obj.freq, [{"a": 2, "b": 1}, {}, {"A": 1, "a": 1}])
    assert_same(obj.df, {"a": 2.0, "b": 1.0, "A": 1.0})  # case matters
    assert obj.avgdl == 5 / 3


def test_empty_corpus():
    obj = lexoran.Base()
    obj.init([])
    assert obj.doc_n == 0 and obj.dl == [] and obj.freq == [] and obj.df == {}
    assert math.isnan(obj.avgdl)
    obj.set_idf()
    assert obj.idf == {}


def test_init_starts_from_nothing():
    obj = lexoran.Base()
    obj.init([["x", "y"], ["y"], ["z"]])
    obj.set_idf()
    obj.tf = {"x": [1.0, 2.0, 3.0]}
    obj.init([["a"]])
    assert_same(stats_state(obj), expected_stats([["a"]]))
    obj.init([["a"]])
    assert_same(stats_state(obj), expected_stats([["a"]]))


def test_set_idf_only_touches_terms_of_df():
    obj = lexoran.Base()
    obj.init([["a"], ["b", "a"]])
    obj.idf = {"gone": -1.0, "a": 100.0}
    obj.set_idf()
    assert_same(obj.idf, {"gone": -1.0, "a": math.log(3) - math.log(2.5), "b": math.log(3) - math.log(1.5)})


@settings(max_examples=100, deadline=None)
@given(corpus=corpora)
def test_statistics_match_oracle(corpus):
    obj = lexoran.Base()
    obj.init(corpus)
    obj.set_idf()
    s = oracle.Stats(corpus)
    assert_same(stats_state(obj), expected_stats(corpus, oracle.base_idf(s.df, s.doc_n)))


@settings(max_examples=50, deadline=None)
@given(corpus=corpora)
def test_set_idf_reads_df_and_doc_n_as_written(corpus):
    obj = lexoran.Base()
    s = oracle.Stats(corpus)
    obj.doc_n = s.doc_n + 3
    obj.df = {t: d * 1.5 for t, d in s.df.items()}
    obj.set_idf()
    assert_same(obj.idf, oracle.base_idf(obj.df, s.doc_n + 3))


# ---------------------------------------------------------------- tokens


def test_tokens_are_compared_as_utf8_bytes():
    obj = lexoran.Base()
    obj.init([["é", b"\xc3\xa9", bytearray(b"\xc3\xa9")], ["e\u0301"]])
    # the three spellings of é are one term; the decomposed form is another
    assert_same(obj.freq, [{"é": 3}, {"e\u0301": 1}])


def test_invalid_utf8_token_is_stored_but_cannot_be_read_back():
    obj = lexoran.Base()
    obj.init([[b"\xff", "a"], ["a"]])
    assert obj.dl == [2, 1] and obj.doc_n == 2
    for attr in ("df", "freq"):
        with pytest.raises(UnicodeDecodeError):
            getattr(obj, attr)
    obj.set_idf()
    with pytest.raises(UnicodeDecodeError):
        obj.idf
    # the stored bytes still match the same bytes in a query
    obj.tf = {"a": [1.0, 1.0]}
    obj.idf = {"a": 1.0}
    assert obj.get_scores([["a"]]) == [[1.0, 1.0]]


# ------------------------------------------------------------ attributes


def test_attributes_are_copies():
    obj = lexoran.Base()
    obj.init([["a", "b"], ["a"]])
    obj.set_idf()
    dl = obj.dl
    dl.append(9)
    obj.df["zz"] = 1.0
    obj.freq[0]["a"] = 7
    obj.idf.clear()
    assert obj.dl == [2, 1] and "zz" not in obj.df and obj.freq[0]["a"] == 1 and obj.idf
    obj.dl = dl
    assert obj.dl == [2, 1, 9]


def test_attribute_writes_recompute_nothing():
    obj = lexoran.Base()
    obj.init([["a", "b"], ["a"]])
    obj.set_idf()
    before = obj.idf
    obj.df = {"a": 1.0}
    obj.dl = [5]
    assert obj.idf == before and obj.doc_n == 2 and obj.freq == [{"a": 1, "b": 1}, {"a": 1}]


@pytest.mark.parametrize(
    "attr, value, expected",
    [
        ("doc_n", 7, 7),
        ("avgdl", -2.5, -2.5),
        ("avgdl", 3, 3.0),  # an int is accepted for a float
        ("dl", (0, 4, 2**32 - 1), [0, 4, 2**32 - 1]),  # any sequence for a list
        ("df", {"a": 2.0, "": 0.5}, {"a": 2.0, "": 0.5}),
        ("df", collections.OrderedDict(a=3), {"a": 3.0}),  # dict subclasses too
        ("idf", {"x": math.inf, b"y": -0.0}, {"x": math.inf, "y": -0.0}),
        ("tf", {"a": (1.0, -0.0, 2)}, {"a": [1.0, -0.0, 2.0]}),
        ("freq", [collections.Counter("aab"), {}], [{"a": 2, "b": 1}, {}]),
    ],
)
def test_attribute_round_trip(attr, value, expected):
    obj = lexoran.Base()
    setattr(obj, attr, value)
    assert_same(getattr(obj, attr), expected, attr)


@pytest.mark.parametrize(
    "attr, value",
    [
        ("doc_n", -1),
        ("doc_n", 1.0),
        ("dl", [-1]),
        ("dl", [2**32]),
        ("dl", [1.0]),
        ("dl", "12"),  # a str is not a list
        ("df", [("a", 1.0)]),  # only a dict converts to a map
        ("df", {"a": "x"}),
        ("freq", [{"a": -1}]),
        ("tf", {"a": 1.0}),
        ("avgdl", "1.0"),
    ],
)
def test_attribute_write_refuses_what_does_not_convert(attr, value):
    obj = lexoran.Base()
    obj.init([["a"]])
    before = getattr(obj, attr)
    with pytest.raises(TypeError):
        setattr(obj, attr, value)
    assert_same(getattr(obj, attr), before)


def test_writing_doc_n_sets_the_document_count():
    obj = lexoran.Base()
    obj.init([["a"], ["b"]])
    obj.doc_n = 3
    assert obj.doc_n == 3
    obj.tf = {"a": [1.0, 2.0, 3.0]}
    obj.idf = {"a": 2.0}
    assert obj.get_scores([["a"]]) == [[2.0, 4.0, 6.0]]
    obj.doc_n = 0
    assert obj.get_scores([["a"]]) == [[]]


@pytest.mark.parametrize("name", ["BM25", "BM15", "TFIDF", "BM25T"])
@pytest.mark.parametrize("distinct", [255, 256, 257, 700])
def test_freq_keeps_row_order_after_a_build(name, distinct, tmp_path):
    # Rows longer than 256 distinct terms, terms first seen out of id order, and repeats: the
    # counts a build keeps must read back exactly, in each row's own order, before and after the
    # weights are rebuilt from them.
    terms = [f"t{i}" for i in range(distinct)]
    corpus = [terms[::-1] + terms[:3], terms[::2] + ["t1", "t1"], [], ["t5", "new", "t5"]]
    expected = oracle.Stats(corpus).freq
    obj = getattr(lexoran, name)()
    obj.set_model(corpus)
    assert [list(row.items()) for row in obj.freq] == [list(row.items()) for row in expected]
    obj.save_model(tmp_path / "built.pkl")
    obj.set_tf(*([] if name == "TFIDF" else [obj.k] + ([] if name == "BM15" else [obj.b]) +
                 ([obj.eps, obj.max_iter] if name == "BM25T" else [])))
    assert [list(row.items()) for row in obj.freq] == [list(row.items()) for row in expected]
    obj.save_model(tmp_path / "again.pkl")
    assert (tmp_path / "built.pkl").read_bytes() == (tmp_path / "again.pkl").read_bytes()
