"""Top-n on corpora large enough for the pruned selection to skip documents.

The selection visits only documents that can still beat the current n-th score; these corpora
(skewed term frequencies, repeated documents for exact ties, terms in almost every document)
make it skip many, and the answer must still equal the exhaustive ranking of the dense scores.
"""

import functools
import random

import pytest

import lexoran
import oracle
from helpers import DEFAULTS, SINGLE_FIELD, assert_same


def skewed_corpus(seed, docs=400, vocab=60):
    rng = random.Random(seed)
    terms = [f"w{i}" for i in range(vocab)]
    weights = [1.0 / (i + 1) ** 1.2 for i in range(vocab)]
    corpus = [rng.choices(terms, weights, k=rng.randint(0, 30)) for _ in range(docs)]
    # Exact duplicates give exactly equal scores at different indices.
    for _ in range(docs // 10):
        corpus[rng.randrange(docs)] = list(corpus[rng.randrange(docs)])
    queries = [rng.choices(terms, weights, k=rng.randint(1, 6)) for _ in range(25)]
    queries += [[terms[0], terms[rng.randrange(vocab)]], [terms[rng.randrange(vocab)]] * 2, ["absent", terms[1]]]
    return corpus, queries


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_top_n_equals_the_exhaustive_ranking(name, seed):
    corpus, queries = skewed_corpus(seed)
    params = DEFAULTS[name]
    model = getattr(lexoran, name)()
    model.set_model(corpus, **params)
    reference = oracle.Model(name, corpus, **params)
    for n in (1, 3, 10, len(corpus)):
        expected = oracle.topk(reference.doc_n, reference.tf, reference.idf, queries, n)
        assert_same(model.get_topk(queries, n), tuple(expected), f"{name} n={n}")


def test_bm25f_top_n_equals_the_exhaustive_ranking():
    titles, queries = skewed_corpus(7, vocab=30)
    bodies, _ = skewed_corpus(8, vocab=60)
    model = lexoran.BM25F()
    model.set_model([titles, bodies])
    for n in (1, 5, 50):
        scores = model.get_scores(queries)
        expected_indices = [oracle.rank(row)[:n] for row in scores]
        expected_scores = [[row[i] for i in idx] for row, idx in zip(scores, expected_indices)]
        assert_same(model.get_topk(queries, n), (expected_scores, expected_indices), f"n={n}")


@pytest.mark.parametrize("name", SINGLE_FIELD)
def test_a_document_first_for_several_terms_is_ranked_once(name):
    # Document 1 is the best document of both query terms.
    corpus = [["x"], ["a", "b"], ["c"]]
    model = getattr(lexoran, name)()
    model.set_model(corpus, **DEFAULTS[name])
    _, indices = model.get_topk([["a", "b"]], 2)
    assert indices == [[1, 0]]


@functools.cache
def long_list_corpus(seed, docs):
    return skewed_corpus(seed, docs=docs, vocab=300)


@pytest.mark.parametrize("seed, docs", [(100, 3000), (101, 3000), (102, 3000), (103, 20000)])
@pytest.mark.parametrize("name", ["BM25", "BM11", "TFIDF", "BM25T"])
def test_top_n_equals_the_ranking_of_all_scores_on_thousands_of_documents(name, seed, docs):
    # Long lists and a high n-th score: the full-array ranking passes over whole blocks, and on
    # the largest corpus pruning pays for itself on many queries and skips most documents. The
    # dense scores themselves are checked against the reference elsewhere; the ranking of them
    # is the reference here.
    corpus, queries = long_list_corpus(seed, docs)
    model = getattr(lexoran, name)()
    model.set_model(corpus, **DEFAULTS[name])
    all_scores = model.get_scores(queries)
    rankings = [oracle.rank(row) for row in all_scores]
    for n in (1, 10, 100):
        indices = [ranking[:n] for ranking in rankings]
        scores = [[row[i] for i in idx] for row, idx in zip(all_scores, indices)]
        assert_same(model.get_topk(queries, n), (scores, indices), f"{name} n={n}")


@pytest.mark.parametrize(
    "name, params",
    [("BM25L", {}), ("BM25Plus", {"delta": 0.25}), ("BM25", {"k": -0.5, "b": 0.75}), ("BM25", {"k": 0.0, "b": 1.0})],
)
def test_rare_term_queries_rank_like_all_scores(name, params):
    # Queries of rare terms on a larger corpus, with weights the pruned selection does not take
    # (non-zero absent weights, negative or NaN weights): the candidate-only ranking decides.
    corpus, _ = skewed_corpus(5, docs=2000, vocab=400)
    corpus += [[], ["w399"]]
    rare = [[f"w{i}"] for i in range(300, 400, 7)] + [[f"w{i}", f"w{i + 1}"] for i in range(250, 300, 9)]
    model = getattr(lexoran, name)()
    model.set_model(corpus, **{**DEFAULTS[name], **params})
    all_scores = model.get_scores(rare)
    for n in (1, 10, 500):
        indices = [oracle.rank(row)[:n] for row in all_scores]
        scores = [[row[i] for i in idx] for row, idx in zip(all_scores, indices)]
        assert_same(model.get_topk(rare, n), (scores, indices), f"{name} {params} n={n}")


def column(doc_n, values):
    dense = [0.0] * doc_n
    for doc, value in values.items():
        dense[doc] = value
    return dense


A_TENS = {d: 2.0 for d in range(50, 60)}


# Weights written by hand on a large, mostly empty corpus: short lists, so the pruned selection
# pays for itself and runs, and exact ties or zero products right at the n-th score.
@pytest.mark.parametrize(
    "tf, idf, query, n, expected",
    [
        # A term whose largest product equals the n-th score exactly: a document it alone lists
        # ties that score and wins by its lower index.
        ({"a": {d: 1.0 for d in range(10, 30)}, "b": {3000: 1.5, 3001: 1.0}}, {"a": 1.0, "b": 1.0},
         ["a", "b"], 2, [3000, 10]),
        # Ten documents hold a's largest weight; the eleventh best comes from a weaker term.
        ({"a": A_TENS, "b": {50: 3.0, **{d: 0.1 for d in range(100, 110)}}, "c": {60: 1.0}},
         {"a": 1.0, "b": 1.0, "c": 1.0}, ["a", "b", "c"], 11, [50, *range(51, 60), 60]),
        # Listed documents whose products are all zero tie with every unlisted one.
        ({"a": {d: 1.0 for d in range(5, 10)}}, {"a": 0.0}, ["a"], 3, [0, 1, 2]),
        # A term the query holds twice lifts its document past the strongest term's best only
        # when its product counts once per token.
        ({"a": {200: 2.0}, "b": {100: 3.0}}, {"a": 1.0, "b": 1.0}, ["a", "b", "a"], 1, [200]),
    ],
)
def test_hand_written_weights_at_the_threshold(tf, idf, query, n, expected):
    doc_n = 100_000
    model = lexoran.BM25()
    model.set_model([["a", "b", "c"]])
    model.doc_n = doc_n
    model.tf = {term: column(doc_n, values) for term, values in tf.items()}
    model.idf = idf
    (row,) = model.get_scores([query])
    assert oracle.rank(row)[:n] == expected
    assert_same(model.get_topk([query], n), ([[row[i] for i in expected]], [expected]))


def test_a_document_count_beyond_32_bit_indices_is_refused():
    model = lexoran.BM25()
    model.set_model([["a"]])
    model.doc_n = 2**32
    for call in (lambda: model.get_scores([["a"]]), lambda: model.get_topk([["b"]], 1)):
        with pytest.raises(ValueError, match="doc_n"):
            call()
