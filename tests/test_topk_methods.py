"""Each exact top-n method on its own: pruning by block bounds (a walk over the merged lists of
the essential terms, a sweep of their sums, or approximate sums of every term in float with only
the documents that can reach the n-th score scored exactly), the full array ranked block by
block, and the scores of the listed documents only.

get_topk picks one method per query by its cost, so on small data it rarely prunes. The hidden
Base._get_topk_by(queries, n, method) forces one (pruning without a work budget) and also says
which method answered each query: where pruning cannot answer (weights it does not take, fewer
than n documents above 0) it falls back as get_topk does. Every method must give the oracle's
ranking bit for bit, and pruning must answer wherever the data lets it."""

import math
import random
import sys

import pytest
from hypothesis import given, settings, strategies as st

import lexoran
import oracle
from helpers import (
    weights_model as model,
    DEFAULTS,
    SINGLE_FIELD,
    TERMS,
    assert_same,
    build,
    corpora,
    model_params,
    queries,
    sparse_weight_tables,
    weight_tables,
)

NAN = math.nan
INF = math.inf
PRUNING = ["walk", "sweep", "quantized"]  # may fall back where the data does not let them answer
METHODS = PRUNING + ["full_array", "listed"]
BLOCK = 64  # documents per block of the full-array ranking
CHUNK = 1 << 14  # documents the full array scores at a time
MANY = 32  # from this n on, the quantized reading ranks every document that can reach the n-th score at once


# ------------------------------------------------------------- when pruning must answer


def pruning_takes(tf, idf, query, zero_elsewhere):
    """Whether every known token of the query adds numbers >= 0, and exact zeros at the
    documents its column does not list (`zero_elsewhere(term)`): the queries pruning takes."""
    known = [t for t in query if t in tf]
    if not known:
        return False
    for t in known:
        weight = idf.get(t, 0.0)
        if not (0.0 <= weight < INF) or not all(w >= 0.0 for w in tf[t]):
            return False
        if math.isnan(max(tf[t], default=0.0) * weight) or not zero_elsewhere(t):
            return False
    return True


def zero_fill(vec):
    """A column written as a dense list keeps its most frequent bit pattern as the value of the
    documents it does not list: a zero when one zero holds more than half of the entries."""
    zeros = [x for x in vec if x == 0.0]
    positive = sum(1 for x in zeros if math.copysign(1.0, x) > 0)
    return 2 * max(positive, len(zeros) - positive) > len(vec)


def fits_in_float(tf, idf, query):
    """Whether the largest score the query can give (each token's largest product, added up) is
    a finite normal number: the quantized pass keeps its sums in float units of it."""
    total = sum(max(tf[t], default=0.0) * idf.get(t, 0.0) for t in query if t in tf)
    return sys.float_info.min <= total < INF


def pruning_takes_written(tf, idf):
    """pruning_takes for columns written as dense lists."""
    return lambda query: pruning_takes(tf, idf, query, lambda t: zero_fill(tf[t]))


class NoDocumentHolds(oracle.Stats):
    """The corpus's statistics with one term that no document holds: its weights are what each
    document weighs for a term it lacks."""

    def __init__(self, corpus):
        super().__init__(corpus)
        self.df = {"absent": 1.0}

    def counts(self, term):
        return [0.0] * self.doc_n


# BM25T is left out: its parameter is per term, so a lacking document's weight differs by term.
ABSENT_WEIGHTS = {
    "TFIDF": lambda st, p: oracle.tfidf_tf(st),
    "BM25": lambda st, p: oracle.bm25_tf(st, p["k"], p["b"]),
    "BM11": lambda st, p: oracle.bm11_tf(st, p["k"]),
    "BM15": lambda st, p: oracle.bm15_tf(st, p["k"]),
    "BM25L": lambda st, p: oracle.bm25l_tf(st, p["k"], p["b"], p["delta"]),
    "BM25Plus": lambda st, p: oracle.bm25plus_tf(st, p["k"], p["b"], p["delta"]),
}


def absent_weight_is_one_zero(name, corpus, params):
    """Whether every document weighs the same zero for a term it lacks (a model's columns then
    list exactly the documents that hold the term). None when that is not known."""
    if name not in ABSENT_WEIGHTS:
        return None
    weights = ABSENT_WEIGHTS[name](NoDocumentHolds(corpus), params)["absent"]
    return all(w == 0.0 for w in weights) and len({math.copysign(1.0, w) for w in weights}) <= 1


# ------------------------------------------------------------- the check


def check_every_method(obj, doc_n, tf, idf, qs, ns=None, prunable=lambda query: False):
    """Every method (and get_topk) against the oracle for every n; pruning must answer each
    query it takes that has at least n documents above 0."""
    matrix = oracle.scores(doc_n, tf, idf, qs)
    rankings = [oracle.rank(row) for row in matrix]
    takes = [prunable(q) for q in qs]
    above_zero = [sum(1 for x in row if x > 0.0) for row in matrix]
    for n in range(doc_n + 1) if ns is None else ns:
        indices = [ranking[:n] for ranking in rankings]
        expected = ([[row[i] for i in idx] for row, idx in zip(matrix, indices)], indices)
        assert_same(obj.get_topk(qs, n), expected, f"get_topk n={n}")
        for method in METHODS:
            scores, got_indices, answered = obj._get_topk_by(qs, n, method)
            assert_same((scores, got_indices), expected, f"{method} n={n}")
            assert len(answered) == len(qs)
            for q, how in enumerate(answered):
                if method not in PRUNING:
                    assert how == method
                elif takes[q] and 1 <= n <= above_zero[q] and (method != "quantized" or fits_in_float(tf, idf, qs[q])):
                    assert how == method, f"query {qs[q]} n={n}: {method} did not answer"
                else:
                    assert how in METHODS


# ------------------------------------------------------------- random tables and corpora


@settings(max_examples=200, deadline=None)
@given(table=weight_tables(), qs=st.lists(st.lists(st.sampled_from(TERMS + ["e", "zz"]), max_size=6), max_size=3))
def test_weight_tables_rank_alike_by_every_method(table, qs):
    doc_n, tf, idf = table
    obj = model(tf, idf, doc_n)
    check_every_method(obj, doc_n, tf, idf, qs, prunable=pruning_takes_written(tf, idf))


@settings(max_examples=200, deadline=None)
@given(table=sparse_weight_tables(), data=st.data())
def test_sparse_nonnegative_tables_rank_alike_and_are_pruned(table, data):
    doc_n, tf, idf = table
    qs = data.draw(st.lists(st.lists(st.sampled_from(sorted(tf) + ["zz"]), min_size=1, max_size=6), min_size=1,
                            max_size=3), label="queries")
    obj = model(tf, idf, doc_n)
    check_every_method(obj, doc_n, tf, idf, qs, prunable=pruning_takes_written(tf, idf))


@pytest.mark.parametrize("name", SINGLE_FIELD)
@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_built_models_rank_alike_by_every_method(name, data):
    corpus = data.draw(corpora, label="corpus")
    params = data.draw(model_params[name], label="params")
    qs = data.draw(queries, label="queries")
    obj = build(name, corpus, params)
    reference = oracle.Model(name, corpus, **params)
    one_zero = absent_weight_is_one_zero(name, corpus, params)
    check_every_method(
        obj, reference.doc_n, reference.tf, reference.idf, qs,
        prunable=lambda q: bool(one_zero) and pruning_takes(reference.tf, reference.idf, q, lambda t: True),
    )


# Few values, long runs: ties, NaN and -inf fill whole blocks or stop at their edges.
RUN_VALUES = [0.0, -0.0, 1.0, 2.0, 3.0, 0.5, -1.0, 1e-300, 1e308, INF, -INF, NAN]


@st.composite
def long_columns(draw, min_docs=1, max_docs=300):
    doc_n = draw(st.integers(min_docs, max_docs))
    vec = [draw(st.sampled_from(RUN_VALUES))] * doc_n
    for _ in range(draw(st.integers(0, 10))):
        start = draw(st.integers(0, doc_n - 1))
        length = draw(st.sampled_from([1, 2, BLOCK - 1, BLOCK, BLOCK + 1]) | st.integers(1, 2 * BLOCK))
        value = draw(st.sampled_from(RUN_VALUES))
        vec[start:start + length] = [value] * len(vec[start:start + length])
    return vec


@settings(max_examples=60, deadline=None)
@given(x=long_columns(), data=st.data())
def test_long_columns_rank_alike_by_every_method(x, data):
    doc_n = len(x)
    y = data.draw(st.lists(st.sampled_from(RUN_VALUES[:8]), min_size=doc_n, max_size=doc_n), label="y")
    tf, idf = {"x": x, "y": y}, {"x": 1.0, "y": data.draw(st.sampled_from([1.0, 0.5, 2.0]), label="idf y")}
    edges = {0, 1, 2, 3, 10, BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK, doc_n // 2, doc_n - 1, doc_n}
    ns = sorted(n for n in edges | {data.draw(st.integers(0, doc_n), label="n")} if 0 <= n <= doc_n)
    check_every_method(model(tf, idf, doc_n), doc_n, tf, idf, [["x"], ["x", "y"], ["y", "x", "x"]], ns,
                       prunable=pruning_takes_written(tf, idf))


@settings(max_examples=25, deadline=None)
@given(x=long_columns(MANY * BLOCK, MANY * BLOCK + 700), data=st.data())
def test_many_wanted_documents_rank_alike_by_every_method(x, data):
    # A block of documents or more for each one wanted: the blocks' maxima give the first floor.
    doc_n = len(x)
    tf, idf = {"x": x}, {"x": data.draw(st.sampled_from([1.0, 0.5, -1.0]), label="idf")}
    ns = sorted({MANY - 1, MANY, MANY + 1, doc_n // BLOCK, data.draw(st.integers(MANY, doc_n // BLOCK), label="n")})
    check_every_method(model(tf, idf, doc_n), doc_n, tf, idf, [["x"], ["x", "x"]], ns,
                       prunable=pruning_takes_written(tf, idf))


# ------------------------------------------------------------- hand-built cases


def column(doc_n, values, fill=0.0):
    vec = [fill] * doc_n
    for doc, value in values.items():
        vec[doc] = value
    return vec


TINY = 2.0**-53  # 1.0 + TINY rounds back to 1.0; 1.0 + 2 * TINY does not


# Each case: dense columns, idf, queries; every method, every n.
HAND_BUILT = {
    # Equal maxima on both sides of block edges; the later one must lose by its index.
    "ties across block edges": (
        {"x": [3.0 if d in (63, 64, 127, 128) else float(d % 3) for d in range(200)]}, {"x": 1.0}, [["x"]]),
    # A block of NaN only and a block of -inf only between blocks of numbers.
    "NaN-only and -inf-only blocks": (
        {"x": [NAN if BLOCK <= d < 2 * BLOCK else -INF if 2 * BLOCK <= d < 3 * BLOCK else float(d % 5)
               for d in range(4 * BLOCK + 7)]}, {"x": 1.0}, [["x"]]),
    # Fewer numbers than n: blocks of NaN and -inf around a few scores.
    "fewer numbers than n": (
        {"x": column(3 * BLOCK, {5: 1.0, BLOCK - 1: 2.0, BLOCK: 2.0, 2 * BLOCK + 3: -INF}, NAN)}, {"x": 1.0}, [["x"]]),
    # The best document sits last in a short last block; the first block holds two equal runners-up,
    # enough on their own to fill the first two places.
    "the best in a short last block": (
        {"x": column(2 * BLOCK + 2, {10: 3.0, 20: 3.0, 2 * BLOCK + 1: 5.0}, 1.0)}, {"x": 1.0}, [["x"]]),
    # a's largest product equals the 2nd score exactly: documents only a lists tie it and win by
    # their lower index, so a must stay among the added-up terms.
    "a term whose bound just reaches the threshold": (
        {"a": column(12, {d: 1.0 for d in range(1, 6)}), "b": column(12, {8: 1.5, 9: 1.0})},
        {"a": 1.0, "b": 1.0}, [["a", "b"], ["b", "a"]]),
    # Document 0's products fold to 1 + 2^-52 in query order but to 1.0 when its strongest term
    # comes first: only a widened bound keeps it level with document 1, which it beats by index.
    "a bound that rounds below the threshold": (
        {"u": column(8, {0: TINY}), "v": column(8, {0: TINY}), "s": column(8, {0: 1.0, 1: 1.0 + 2 * TINY})},
        {"u": 1.0, "v": 1.0, "s": 1.0}, [["u", "v", "s"]]),
    # a counts twice: 2 + 2 beats b's 3, though a's own bound does not.
    "a repeated query term": (
        {"a": column(8, {2: 2.0}), "b": column(8, {1: 3.0, 5: 1.0})}, {"a": 1.0, "b": 1.0},
        [["a", "b", "a"], ["b", "a", "a"], ["a", "a"]]),
    # Scores a few subnormals apart: no histogram can divide their range, and the short last
    # group has a smaller maximum than the others.
    "scores a few subnormals apart": ({"x": [5e-324 * (d % 7) for d in range(300)]}, {"x": 1.0}, [["x"]]),
    # Products of zero idf and zero weights: listed documents that tie every unlisted one.
    "listed zeros": (
        {"a": column(10, {d: 1.0 for d in range(5, 9)}), "b": column(10, {1: 0.0, 2: -0.0, 3: 2.0})},
        {"a": 0.0, "b": 1.0}, [["a"], ["b"], ["a", "b"]]),
    # A term that weighs 0 everywhere, with an idf near the largest double: it adds nothing, so
    # the quantized sums leave it out instead of declining for its idf over the query's unit.
    "a zero column with a huge idf": (
        {"a": [0.0] * 3, "c": [0.0] * 3, "b": [1.0, 0.0, 0.0]}, {"a": 1e308, "c": 1.0, "b": 0.5},
        [["a", "b"], ["b", "a", "a"], ["c", "a", "b"]]),
}


@pytest.mark.parametrize("tf, idf, qs", HAND_BUILT.values(), ids=HAND_BUILT.keys())
def test_hand_built_cases_rank_alike_by_every_method(tf, idf, qs):
    doc_n = len(next(iter(tf.values())))
    check_every_method(model(tf, idf, doc_n), doc_n, tf, idf, qs, prunable=pruning_takes_written(tf, idf))


@pytest.mark.parametrize("kept", [40, 75, 76, 200])
def test_columns_longer_than_the_document_count_rank_only_the_counted_documents(kept):
    # The largest weights sit past the document count once it is lowered, so the bound from a
    # column's largest values must not be used for the documents still counted.
    length = 200
    tf = {
        "a": column(length, {**{d: 1.0 + d / 100 for d in range(0, 60, 3)}, **{d: 9.0 for d in range(75, 90)}}),
        "b": column(length, {d: 0.5 for d in range(1, 200, 7)}),
    }
    idf = {"a": 1.0, "b": 2.0}
    obj = model(tf, idf, length)
    obj.doc_n = kept
    counted = {t: v[:kept] for t, v in tf.items()}
    check_every_method(obj, kept, counted, idf, [["a"], ["a", "b"], ["b", "a", "a"]], ns=range(0, 13),
                       prunable=pruning_takes_written(counted, idf))


def test_documents_past_the_first_chunks_rank_alike_by_every_method():
    # Lists resume where the last chunk stopped, repeated tokens each keep their own place, and
    # weights of unlisted documents continue across chunk edges.
    doc_n = 2 * CHUNK + 77
    rng = random.Random(5)
    edges = [CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK - 1, 2 * CHUNK, doc_n - 1]
    sparse = column(doc_n, {d: rng.choice([0.5, 1.0, 2.0]) for d in rng.sample(range(doc_n), 300)})
    sparse = column(doc_n, {**{d: w for d, w in enumerate(sparse) if w}, **{d: 3.0 for d in edges}})
    common = [rng.choice([0.25, 0.5, 0.75]) for _ in range(doc_n)]  # kept whole
    shifted = column(doc_n, {d: 1.5 for d in edges[::2]}, fill=0.125)
    tf = {"s": sparse, "c": common, "f": shifted}
    idf = {"s": 1.0, "c": 0.5, "f": 2.0}
    qs = [["s"], ["c", "s", "c"], ["f", "s", "s"], ["s", "f", "c"]]
    check_every_method(model(tf, idf, doc_n), doc_n, tf, idf, qs, ns=[1, 10, 100],
                       prunable=pruning_takes_written(tf, idf))


def test_many_wanted_documents_tied_at_zero_and_below_rank_alike_by_every_method():
    # Few documents reach the n-th score, so the many-wanted selection sorts them all: its order
    # must tie 0.0 with -0.0 by index and put negative scores, and their ties, in order.
    doc_n = MANY * BLOCK + 300
    rng = random.Random(3)
    near_zero = rng.sample(range(doc_n), 60)
    zeros = column(doc_n, {**{d: (0.0 if d % 2 else -0.0) for d in near_zero},
                           **{d: rng.choice([0.5, 1.0, 1.5]) for d in rng.sample(range(doc_n), 40)}}, fill=-3.0)
    # -(d % 97) / 8: every 97th document scores -0.0 or 0.0, the next ones -1/8, -2/8, ...
    below = [(0.0 if d % 2 else -0.0) if d % 97 == 0 else -(d % 97) / 8 for d in range(doc_n)]
    tf, idf = {"z": zeros, "v": below}, {"z": 1.0, "v": 1.0}
    check_every_method(model(tf, idf, doc_n), doc_n, tf, idf, [["z"], ["v"], ["z", "v"]],
                       ns=[MANY, 50, 64, 100, 130])


def shuffled(values, seed):
    values = list(values)
    random.Random(seed).shuffle(values)
    return values


ULP = 2.0**-52
# Scores of 3,000 documents in random order, for sorting many wanted documents by their bits.
MANY_SCORE_SHAPES = {
    # Distinct scores a unit in the last place apart beside one huge one: the highest bits that
    # differ are the exponent's, so nearly all of them share their leading bits.
    "crowded": [1e300] + shuffled((1.0 + k * ULP for k in range(2999)), 1),
    # Distinct scores, a few sharing their leading bits.
    "spread": shuffled((1.0 + k / 4096 for k in range(3000)), 2),
    # Pairs of documents tie, far apart, across the range.
    "spread with ties": shuffled((1.0 + (k // 2) / 2048 for k in range(3000)), 3),
    # Both signs, zeros of both signs and subnormal scores.
    "both signs": shuffled([(-1) ** k * (k / 1024) for k in range(2900)] + [-0.0] * 50 + [5e-324 * k for k in range(50)], 4),
}


@pytest.mark.parametrize("scores", MANY_SCORE_SHAPES.values(), ids=MANY_SCORE_SHAPES.keys())
def test_many_wanted_documents_sorted_by_their_bits_rank_alike_by_every_method(scores):
    doc_n = len(scores)
    tf, idf = {"x": scores}, {"x": 1.0}
    check_every_method(model(tf, idf, doc_n), doc_n, tf, idf, [["x"]], ns=[MANY, 100, 700, 750, 1000, doc_n - 1])


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_common_terms_kept_as_codes_rank_alike_by_every_method(name):
    # A few document lengths and counts give a small table of weights, so terms in most documents
    # are kept whole as codes. Queries put runs of them (longer than are added at once, repeated,
    # first or after a listed term) across a chunk edge, among terms kept as lists.
    rng = random.Random(11)
    common = ["a", "b", "c", "d", "e", "f"]
    corpus = []
    for _ in range(CHUNK + 300):
        doc = rng.sample(common, rng.randint(3, 5))
        if rng.random() < 0.02:
            doc.append(rng.choice(["x", "y"]))
        corpus.append(doc)
    obj = build(name, corpus)
    reference = oracle.Model(name, corpus, **DEFAULTS[name])
    qs = [["a", "b", "c", "d", "e", "f"], ["x", "a", "b", "a", "c", "d", "e"], ["b", "x", "c", "y", "d"],
          ["f", "e", "d", "c", "b", "a", "f", "e", "d"], ["y", "x"]]
    check_every_method(obj, reference.doc_n, reference.tf, reference.idf, qs, ns=[1, 10, 100])


@pytest.mark.parametrize("name", SINGLE_FIELD)
@pytest.mark.parametrize("seed", [1, 2])
def test_close_scores_of_common_terms_rank_alike_by_every_method(name, seed):
    # Common terms with many counts and lengths: their whole weights are kept as codes, and the
    # quantized pass sees them only to within a level, so many documents score within its error
    # of the n-th score. Ranking them must still be exact.
    rng = random.Random(seed)
    corpus = []
    for _ in range(3000):
        length = rng.randint(8, 16)
        doc = [rng.choice("abc") if rng.random() < 0.4 else f"w{rng.randrange(400)}" for _ in range(length)]
        corpus.append(doc)
    obj = build(name, corpus)
    reference = oracle.Model(name, corpus, **DEFAULTS[name])
    qs = [["a", "b"], ["a", "b", "c"], ["c", "w1", "a"], ["b", "b", "w7"], ["a", "c", "b", "a"]]
    check_every_method(obj, reference.doc_n, reference.tf, reference.idf, qs, ns=[1, 3, 10, 40])


def test_an_unknown_method_is_a_value_error():
    obj = model({"a": [1.0, 0.0]}, {"a": 1.0}, 2)
    for name in ("pruned", "dense", "", "Walk"):
        with pytest.raises(ValueError, match="method"):
            obj._get_topk_by([["a"]], 1, name)


def test_quantized_sums_with_an_idf_near_the_largest_double():
    # idf × a repeated token's count overflows where every weight's share of the query's bound
    # is finite: the quantized reading once ranked 5e307 above 1e308 here.
    tf = {"a": [0.0, 0.0, 0.0], "c": [0.0, 1.0, 0.0], "b": [0.0, 0.0, 0.0], "d": [0.25, 0.0, 0.0]}
    idf = {"a": 1.0, "c": 1e308, "b": 1.0, "d": 1e308}
    check_every_method(model(tf, idf), 3, tf, idf, [["c", "d", "d"], ["d", "d"], ["c", "c", "d"]])


def test_short_queries_of_rare_terms_on_a_large_corpus_are_answered_by_listed_scores():
    # Above the corpus size from which pruning is tried, a query of a few short lists costs the
    # listed scores a few steps a posting and nothing a document: neither a pruned reading nor a
    # full array is started for it. Longer lists are priced against the full array (which pruning
    # may beat). Every answer is the oracle's either way.
    doc_n = 40_000
    rng = random.Random(17)
    tf = {f"r{i}": column(doc_n, {d: rng.choice([0.5, 1.0, 1.5, 2.0]) for d in rng.sample(range(doc_n), 40)})
          for i in range(5)}
    tf["m"] = column(doc_n, {d: rng.choice([0.25, 0.5, 1.0]) for d in rng.sample(range(doc_n), 3000)})
    idf = {"r0": 3.0, "r1": 2.5, "r2": 4.0, "r3": 3.5, "r4": 2.0, "m": 0.75}
    obj = model(tf, idf, doc_n)
    short = [["r0", "r1", "r2"], ["r3", "r3", "r4"], ["r4"]]
    longer = [["m", "r0"], ["r2", "m", "m"]]
    for n in (1, 10, 50):
        assert obj._get_topk_by(short, n, "automatic")[2] == ["listed"] * len(short)
        assert "listed" not in obj._get_topk_by(longer, n, "automatic")[2]
    check_every_method(obj, doc_n, tf, idf, short + longer, ns=[0, 1, 10, 50, 121, 200],
                       prunable=pruning_takes_written(tf, idf))
