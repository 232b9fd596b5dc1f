"""BM25T: the per-term saturation parameter and its damped Newton iteration."""

import math

import pytest
from hypothesis import given, settings, strategies as st

import lexoran
import oracle
from helpers import assert_same, state

CORPUS = [["a", "b", "a"], ["b"]]


def with_df(df):
    obj = lexoran.BM25T()
    obj.df = df
    return obj


@pytest.mark.parametrize("max_iter, approx", [(0, 4.0), (1, 1.63), (2, 1.26), (3, 1.12), (4, 1.06), (5, 1.06), (100, 1.06), (2**32 - 1, 1.06)])
def test_full_steps_from_four(max_iter, approx):
    obj = lexoran.BM25T()
    obj.set_model([["a", "x"], ["x"]])  # df of a is 1: the target is 1.0
    got = obj.compute_optimal_k("a", 4.0, 0.0, 0.05, max_iter)
    assert round(got, 2) == approx
    assert_same(got, oracle.compute_optimal_k({"a": 1.0}, "a", 4.0, 0.0, 0.05, max_iter))


@pytest.mark.parametrize("max_iter", [1, 2, 3, 100])
def test_damped_step_halves_alpha(max_iter):
    # from 12 the first Newton step overshoots the start value and is halved
    trace = []
    want = oracle.compute_optimal_k({"w": 1.0}, "w", 12.0, 0.0, 0.05, max_iter, trace)
    assert trace[0] == "damped"
    got = with_df({"w": 1.0}).compute_optimal_k("w", 12.0, 0.0, 0.05, max_iter)
    assert_same(got, want)


@pytest.mark.parametrize(
    "k, expect_unchanged",
    [(1.0, True), (0.3, True), (-2.0, True), (18.0, True), (17.0, False), (math.nan, True)],
)
def test_start_values_that_stop_at_once(k, expect_unchanged):
    got = with_df({"w": 1.0}).compute_optimal_k("w", k, 0.0, 0.05, 100)
    if expect_unchanged:
        assert_same(got, k)
    else:
        assert got < k
    assert_same(got, oracle.compute_optimal_k({"w": 1.0}, "w", k, 0.0, 0.05, 100))


def test_target_above_the_curve_keeps_the_start_value():
    obj = lexoran.BM25T()
    obj.set_model(CORPUS)
    assert obj.optk_set["a"] == 1.5
    assert obj.compute_optimal_k("a", 1.5, math.log(16 / 11), 0.05, 100) == 1.5


def test_worked_example():
    obj = lexoran.BM25T()
    obj.set_model(CORPUS)
    assert (obj.k, obj.b, obj.eps, obj.max_iter) == (1.5, 0.75, 0.05, 100)
    assert obj.optk_set["a"] == 1.5 and obj.tf["a"] == [16 / 13, 0.0]
    assert round(obj.optk_set["b"], 2) == 0.65
    assert [round(x, 2) for x in obj.tf["b"]] == [0.87, 1.17]
    model = oracle.Model("BM25T", CORPUS, k=1.5, b=0.75, eps=0.05, max_iter=100)
    assert_same(obj.optk_set, model.optk_set)
    assert_same(obj.tf, model.tf)


def test_max_iter_zero_uses_the_start_value_everywhere():
    corpus = [["a", "b", "a"], ["b", "c"], ["c", "c", "c", "a"]]
    obj = lexoran.BM25T()
    obj.set_model(corpus, 2.5, 0.6, 0.05, 0)
    assert obj.optk_set == {"a": 2.5, "b": 2.5, "c": 2.5}
    bm25 = lexoran.BM25()  # the same operations, in the same order
    bm25.set_model(corpus, 2.5, 0.6)
    assert_same(obj.tf, bm25.tf)


@pytest.mark.parametrize(
    "k, max_iter",
    [(4.0, 100), (12.0, 1), (4.0, 2)],
)
def test_unknown_word_is_a_key_error_once_its_df_is_needed(k, max_iter):
    obj = lexoran.BM25T()
    obj.set_model(CORPUS)
    before = state(obj)
    with pytest.raises(KeyError) as err:
        obj.compute_optimal_k("zz", k, 0.0, 0.05, max_iter)
    assert err.value.args == ("zz",)
    assert_same(state(obj), before)


@pytest.mark.parametrize("k, eps, max_iter", [(1.0, 0.05, 100), (4.0, 0.05, 0), (18.0, 0.05, 10), (4.0, 10.0, 5)])
def test_unknown_word_is_fine_while_the_iteration_stops_first(k, eps, max_iter):
    obj = lexoran.BM25T()
    obj.set_model(CORPUS)
    assert_same(obj.compute_optimal_k("zz", k, 0.0, eps, max_iter), k)
    assert "zz" not in obj.df


def test_compute_optimal_k_stores_nothing():
    obj = lexoran.BM25T()
    obj.set_model(CORPUS, 4.0)
    before = state(obj)
    obj.compute_optimal_k("b", 9.0, 3.0, 0.001, 50)
    assert_same(state(obj), before)


def test_optk_set_is_plain_data_until_the_next_set_tf():
    obj = lexoran.BM25T()
    obj.set_model(CORPUS)
    tf = obj.tf
    obj.optk_set = {"a": 99.0, "kept": 2.0}
    assert_same(obj.tf, tf)
    obj.set_tf(1.5, 0.75, 0.05, 100)
    model = oracle.Model("BM25T", CORPUS, k=1.5, b=0.75, eps=0.05, max_iter=100)
    assert_same(obj.optk_set, {**model.optk_set, "kept": 2.0})
    assert_same(obj.tf, tf)


@settings(max_examples=300, deadline=None)
@given(
    k=st.one_of(st.floats(-2, 40), st.sampled_from([1.0, 1 + 2**-52, 17.0, 18.0, math.inf, math.nan, 1e300])),
    sum_log_c=st.one_of(st.floats(-20, 20), st.sampled_from([0.0, -1.0, math.inf, math.nan])),
    dfw=st.sampled_from([1.0, 2.0, 3.0, 0.5, 0.0, -1.0, 7.0]),
    eps=st.one_of(st.sampled_from([0.05, 0.0, -0.05, 1e-12, math.nan, math.inf]), st.floats(-1, 1)),
    max_iter=st.one_of(st.integers(0, 40), st.just(100)),
)
def test_iteration_matches_the_oracle(k, sum_log_c, dfw, eps, max_iter):
    want = oracle.compute_optimal_k({"w": dfw}, "w", k, sum_log_c, eps, max_iter)
    got = with_df({"w": dfw}).compute_optimal_k("w", k, sum_log_c, eps, max_iter)
    assert_same(got, want)
