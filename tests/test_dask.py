"""Sharded models on a real local Dask cluster (two worker processes): every score and ranking
equals, bit for bit, that of one model built on the whole corpus."""

import json
import os
import threading
import time

import pytest

pytest.importorskip("distributed")  # the extra "dask"; make test installs it

import dask  # noqa: E402
import dask.bag  # noqa: E402
import numpy as np  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import lexoran  # noqa: E402
import lexoran_dask  # noqa: E402
from helpers import DEFAULTS, N_MESSAGE, SINGLE_FIELD, VOCAB, assert_same, corpora, model_params, param  # noqa: E402
from lexoran_dask import ShardedModel, ShardLost  # noqa: E402

QUERIES = [["a", "b"], ["é", "zz", "a"], ["日本"], [], ["c", "c"]]
FIELD_PARAMS = st.fixed_dictionaries(
    {"k": param(1.5, 1.2, 2.0), "b": st.lists(param(0.75, 0.0, 1.0), max_size=3),
     "w": st.lists(param(3.0, 1.0, 0.0, -1.0), max_size=3)})


def local_cluster():
    return LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0")


@pytest.fixture(scope="module")
def client():
    with local_cluster() as cluster, Client(cluster) as made:
        yield made


def fields_of(docs, field_count):
    """A document's fields: its tokens, then one fewer in each next field."""
    return [[doc[f:] for doc in docs] for f in range(field_count)]


def split(docs, cuts):
    cuts = sorted(cuts)
    return [docs[a:b] for a, b in zip([0] + cuts, cuts + [len(docs)])]


def single(name, corpus, params):
    model = getattr(lexoran, name)()
    model.set_model(corpus, **params)
    return model


def assert_same_answers(sharded, model, queries=QUERIES):
    assert sharded.doc_n == model.doc_n
    assert_same(sharded.get_scores(queries), model.get_scores(queries), "get_scores")
    for n in sorted({0, min(3, model.doc_n), model.doc_n}):
        assert_same(sharded.get_topk(queries, n), model.get_topk(queries, n), f"get_topk(n={n})")
        # Subsets: indices, a mask, and one per query, the same or of unequal lengths (rows may
        # end with -1 and NaN).
        for subset in (None, list(range(0, model.doc_n, 2)), np.arange(model.doc_n) % 3 == 0,
                       [range(1, model.doc_n, 3)] * len(queries),
                       tuple(range(q % 2, model.doc_n, q + 2) for q in range(len(queries)))):
            got, expected = sharded.search(queries, n, subset=subset), model.search(queries, n, subset=subset)
            assert [a.dtype for a in got] == [a.dtype for a in expected]
            assert_same([a.tolist() for a in got], [a.tolist() for a in expected], f"search(n={n}, {subset!r})")


# ------------------------------------------------------------------ equal to one model

@pytest.mark.parametrize("name", SINGLE_FIELD)
@settings(max_examples=8, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_a_sharded_model_equals_one_model_of_the_whole_corpus(client, name, data):
    docs = data.draw(corpora, "corpus")
    params = data.draw(model_params[name], "params")
    # Uneven and empty partitions; a term may then sit in one shard only.
    cuts = data.draw(st.lists(st.integers(0, len(docs)), max_size=3), "cuts")
    sharded = ShardedModel.build(client, getattr(lexoran, name), split(docs, cuts), **params)
    assert_same_answers(sharded, single(name, docs, params))


@settings(max_examples=12, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_a_sharded_field_model_equals_one_model_of_the_whole_corpus(client, data):
    docs = data.draw(corpora, "corpus")
    field_count = data.draw(st.integers(1, 3), "fields")
    params = data.draw(FIELD_PARAMS, "params")
    cuts = data.draw(st.lists(st.integers(0, len(docs)), max_size=3), "cuts")
    parts = [fields_of(part, field_count) for part in split(docs, cuts)]
    sharded = ShardedModel.build(client, lexoran.BM25F, parts, **params)
    assert_same_answers(sharded, single("BM25F", fields_of(docs, field_count), params))


# A term ("only") in one shard alone, an empty shard between, and NaN weights (b = 1 on
# documents whose field is empty) that every shard must give for the terms it lacks.
ONE_SHARD_TERM = [[["a", "b"], ["a"]], [], [["only", "a", "a"], [], ["b"]], [["c"]]]
FIELD_NAN = [[[["a"], ["a", "b"]], [[], ["b"]]], [[["c"]], [[]]]]


@pytest.mark.parametrize("name", SINGLE_FIELD + ["BM25F"])
def test_terms_of_one_shard_and_degenerate_weights(client, name):
    if name == "BM25F":
        params = {"k": 1.2, "b": [0.75, 1.0]}
        parts = FIELD_NAN
        whole = [sum((part[f] for part in parts), []) for f in range(2)]
    else:
        params = {**DEFAULTS[name], **({"b": 1.0} if "b" in DEFAULTS[name] else {})}
        parts = ONE_SHARD_TERM
        whole = sum(parts, [])
    sharded = ShardedModel.build(client, getattr(lexoran, name), parts, **params)
    assert_same_answers(sharded, single(name, whole, params), QUERIES + [["only"], ["b", "only"]])


def test_partitions_as_delayed_objects_or_a_bag_and_the_documents_themselves(client):
    docs = [[VOCAB[(i * 7 + j) % len(VOCAB)] for j in range(i % 5)] for i in range(40)]
    expected = single("BM25", docs, {})
    delayed = [dask.delayed(list)(part) for part in split(docs, [9, 9, 30])]
    assert_same_answers(ShardedModel.build(client, lexoran.BM25, delayed), expected)
    bag = dask.bag.from_sequence(docs, npartitions=3)
    assert_same_answers(ShardedModel.build(client, lexoran.BM25, bag), expected)
    # BM25F from a bag of documents, each given as its fields.
    fields = fields_of(docs, 2)
    by_document = dask.bag.from_sequence(list(zip(*fields)), npartitions=4)
    sharded = ShardedModel.build(client, lexoran.BM25F, by_document)
    model = single("BM25F", fields, {})
    assert_same_answers(sharded, model)
    texts = [{"title": str(i)} for i in range(len(docs))]
    assert sharded.get_topk_docs(QUERIES, texts, 4) == model.get_topk_docs(QUERIES, texts, 4)
    strings = [f"doc {i}" for i in range(len(docs))]
    plain = ShardedModel.build(client, lexoran.BM25, split(docs, [20]))
    assert plain.get_topk_docs(QUERIES, strings, 4) == expected.get_topk_docs(QUERIES, strings, 4)


@pytest.mark.parametrize("mmap", [True, False])
@pytest.mark.parametrize("name", ["BM25", "BM25T", "BM25F"])
def test_saved_and_opened_shards_answer_the_same(client, name, mmap, tmp_path):
    docs = [[VOCAB[(i * 3 + j) % len(VOCAB)] for j in range(i % 6)] for i in range(30)]
    corpus = fields_of(docs, 2) if name == "BM25F" else docs
    parts = [fields_of(part, 2) for part in split(docs, [11, 11])] if name == "BM25F" else split(docs, [11, 11])
    ShardedModel.build(client, getattr(lexoran, name), parts).save(tmp_path / "model")
    opened = ShardedModel.open(client, tmp_path / "model", mmap=mmap)
    assert opened.model_class is getattr(lexoran, name) and opened.shard_sizes == [11, 0, 19]
    assert_same_answers(opened, single(name, corpus, {}))


# ------------------------------------------------------------------ subsets

SUBSET_DOCS = [["a", "b"], ["b"], ["a", "c"], ["c", "c"], ["a"], ["b", "c"], [], ["a", "a", "b"]]
SUBSET_QUERIES = [["a"], ["b", "c"], ["zz"]]
MASK = [i % 2 == 0 for i in range(len(SUBSET_DOCS))]
SUBSETS = {
    # One per query, in any sequence, rows of unequal lengths, masks and indices mixed.
    "tuple of lists": ([0, 7], [3], [6, 5, 2, 2]),
    "list of lists": [[0, 7], [3], []],
    "tuple of tuples": ((7,), (0, 1, 2), ()),
    "tuple of a mask, a range and an array": (MASK, range(2, 6), np.array([7, 0], np.uint8)),
    "list of an array and lists": [np.array([1, 4]), [5], [0, 1, 2, 3]],
    "2-D mask": np.array([MASK, [not m for m in MASK], MASK]),
    "2-D indices": np.array([[0, 3], [7, 7], [5, 1]]),
    # One for every query.
    "tuple of indices": (0, 3, 7),
    "tuple of booleans": tuple(MASK),
    "range": range(3, 8),
    "empty tuple": (),
    "uint64 array": np.array([7, 1], np.uint64),
    # Refused, with one model's error.
    "too few rows": ([0], [1]),
    "a row's mask too short": ([0], MASK[:5], [1]),
    "a row's index past the end": ([0], [1], [8, 2]),
    "negative index": (-1, 3),
    "index past int64": np.array([2**64 - 1], np.uint64),
    "floats in a row": ([0], [0.5], [1]),
    "ragged row": ([[0, 1], [2]], [1], [2]),
    "rows of 0-d arrays": [np.array(1), np.array(2), np.array(3)],
    "3-D array": np.zeros((3, 1, 1), bool),
    "a string": "ab",
    "a later row's form before an earlier row's range": ([9], ["x"], [1]),
}


@pytest.fixture(scope="module")
def subset_models(client):
    sharded = ShardedModel.build(client, lexoran.BM25, split(SUBSET_DOCS, [3, 3]))
    return sharded, single("BM25", SUBSET_DOCS, {})


def search_outcome(model, subset):
    try:
        scores, indices = model.search(SUBSET_QUERIES, 3, subset=subset)
    except (ValueError, IndexError, TypeError) as error:
        return type(error), str(error)
    return scores.dtype, indices.dtype, scores.tolist(), indices.tolist()


@pytest.mark.parametrize("subset", SUBSETS.values(), ids=SUBSETS.keys())
def test_a_subset_is_read_checked_and_refused_as_one_model_does(subset_models, subset, monkeypatch):
    sharded, model = subset_models
    expected = search_outcome(model, subset)
    # The client reads and splits the subset itself: a search there would cost memory and time
    # in proportion to the whole corpus.
    monkeypatch.setattr(lexoran.Base, "search", lambda *args, **kwargs: pytest.fail("a search on the client"))
    assert_same(search_outcome(sharded, subset), expected)


# ------------------------------------------------------------------ refused

@pytest.fixture(scope="module")
def small(client):
    return ShardedModel.build(client, lexoran.BM25, [[["a"], ["b"]], [["a", "c"]]])


@pytest.mark.parametrize("call, error, match", [
    (lambda c, m: ShardedModel.build(c, lexoran.Base, [[["a"]]]), TypeError, "model_class"),
    (lambda c, m: ShardedModel.build(c, "BM25", [[["a"]]]), TypeError, "model_class"),
    (lambda c, m: ShardedModel.build(c, lexoran.BM25, []), ValueError, "partitions is empty"),
    (lambda c, m: ShardedModel.build(c, lexoran.BM25, [[["a"]], [[1]]]), TypeError, ""),
    (lambda c, m: ShardedModel.build(c, lexoran.BM25, [[["a"]]], q=1.0), TypeError, ""),
    (lambda c, m: ShardedModel.build(c, lexoran.BM25F, [[[["a"]], [["b"]]], [[["c"]]]]), ValueError,
     "partition 1 has 1 fields, partition 0 has 2"),
    (lambda c, m: m.get_topk(QUERIES, 4), IndexError, N_MESSAGE),
    (lambda c, m: m.get_topk(QUERIES, -1), TypeError, "negative"),
    (lambda c, m: m.get_topk(QUERIES, 2.0), TypeError, "int"),
    (lambda c, m: m.search(QUERIES, 4), IndexError, N_MESSAGE),
    (lambda c, m: m.get_topk_docs(QUERIES, ["x", "y"], 1), IndexError, "fewer than the 3 documents"),
    (lambda c, m: m.get_scores([[1]]), TypeError, ""),
    (lambda c, m: m.search(QUERIES, 2, subset=[7]), IndexError, "index 7 is out of range for 3 documents"),
    (lambda c, m: m.search(QUERIES, 2, subset=[True]), ValueError, "the mask's length is 1"),
], ids=["Base", "a name", "no partitions", "not tokens", "unknown parameter", "field counts", "n too large",
        "n negative", "n not an int", "search n too large", "docs too short", "queries not tokens",
        "subset index out of range", "subset mask too short"])
def test_refused_calls(client, small, call, error, match):
    with pytest.raises(error, match=match):
        call(client, small)


def swapped(shards, key):
    shards[0][key], shards[1][key] = shards[1][key], shards[0][key]


@pytest.mark.parametrize("tamper, match", [
    (lambda m: m["shards"][0].update(file="../elsewhere.lexoran"), "not a shard file of this directory"),
    (lambda m: m["shards"][0].update(file="/tmp/shard-00000.lexoran"), "not a shard file of this directory"),
    (lambda m: m["shards"][1].update(file="shard-00000.lexoran"), "shard 1: file name 'shard-00000.lexoran', where"),
    (lambda m: m["shards"].reverse(), "shard 0: file name 'shard-00001.lexoran', where"),
    (lambda m: m.update({"class": "Base"}), "unknown model class"),
    (lambda m: m["shards"][1].update(documents=5) or m.update(documents=7), "manifest a BM25 of 5"),
    (lambda m: m.update(documents=4), "document count 4 is not the sum of its shards' [(]3[)]"),
    (lambda m: m.update(version=3), "version 3"),
    (lambda m: m.update(version=1), "version 1, whose shards are not bound to their model"),
    (lambda m: m.pop("model"), "model id None"),
    (lambda m: m["shards"][0].pop("seal"), "shard 0: seal None"),
    # The seals hold the model id and each shard's place.
    (lambda m: m.update(model="0" * 32), "shard-00000.lexoran is not shard 0 of the model"),
    (lambda m: swapped(m["shards"], "seal"), "shard-00000.lexoran is not shard 0 of the model"),
], ids=["parent directory", "absolute path", "a file twice", "files in another order", "class", "document count",
        "corpus total", "newer version", "version 1", "no model id", "no seal", "another model id", "seals swapped"])
def test_a_damaged_manifest_is_refused(client, small, tmp_path, tamper, match):
    small.save(tmp_path)
    path = tmp_path / "manifest.json"
    manifest = json.loads(path.read_text())
    tamper(manifest)
    path.write_text(json.dumps(manifest))
    with pytest.raises(ValueError, match=match):
        ShardedModel.open(client, tmp_path)


def copy_shard(source, target):
    target.unlink()
    target.write_bytes(source.read_bytes())


def symlink_shard(source, target):
    target.unlink()
    target.symlink_to(source)


def swap_shards(directory):
    first, second = directory / "shard-00000.lexoran", directory / "shard-00001.lexoran"
    first.rename(directory / "moved")
    second.rename(first)
    (directory / "moved").rename(second)


def take_entry(source, target, i):
    """Another model's shard i, with its manifest entry."""
    copy_shard(source / f"shard-{i:05d}.lexoran", target / f"shard-{i:05d}.lexoran")
    manifest = json.loads((target / "manifest.json").read_text())
    manifest["shards"][i] = json.loads((source / "manifest.json").read_text())["shards"][i]
    (target / "manifest.json").write_text(json.dumps(manifest))


def outside_copy(own, elsewhere, i):
    """This model's own shard i, as a symlink to a copy outside its directory: the same content."""
    name = f"shard-{i:05d}.lexoran"
    elsewhere.mkdir()
    (elsewhere / name).write_bytes((own / name).read_bytes())
    symlink_shard(elsewhere / name, own / name)


# Two models of the same class and shard sizes, "own" and "other"; each case changes own's files.
@pytest.mark.parametrize("change, match", [
    (lambda own, other, tmp: copy_shard(other / "shard-00001.lexoran", own / "shard-00001.lexoran"),
     "shard-00001.lexoran is not shard 1 of the model"),
    (lambda own, other, tmp: symlink_shard(other / "shard-00000.lexoran", own / "shard-00000.lexoran"),
     "shard-00000.lexoran is not shard 0 of the model"),
    (lambda own, other, tmp: swap_shards(own), "shard-00000.lexoran is not shard 0 of the model"),
    (lambda own, other, tmp: copy_shard(own / "shard-00000.lexoran", own / "shard-00001.lexoran"),
     "shard-00001.lexoran is not shard 1 of the model"),
    (lambda own, other, tmp: take_entry(other, own, 1), "shard-00001.lexoran is not shard 1 of the model"),
    (lambda own, other, tmp: outside_copy(own, tmp / "elsewhere", 0), None),
], ids=["another model's shard", "a symlink to another model's shard", "shards swapped", "a shard twice",
        "another model's shard and its manifest entry", "a symlink to a copy of its own shard"])
def test_a_shard_file_opens_only_in_its_own_place_of_its_own_model(client, tmp_path, change, match):
    docs = [[VOCAB[(i * 5 + j) % len(VOCAB)] for j in range(1 + i % 4)] for i in range(16)]
    own, other = tmp_path / "own", tmp_path / "other"
    ShardedModel.build(client, lexoran.BM25, split(docs[:8], [4])).save(own)
    ShardedModel.build(client, lexoran.BM25, split(docs[8:], [4])).save(other)
    change(own, other, tmp_path)
    if match is None:
        assert_same_answers(ShardedModel.open(client, own), single("BM25", docs[:8], {}))
        return
    with pytest.raises(ValueError, match=match):
        ShardedModel.open(client, own)


def test_a_worker_lost_mid_batch_gives_the_right_answer_or_a_clear_error():
    docs = [[f"w{(i * 31 + j * 7) % 500}" for j in range(12)] for i in range(20000)]
    queries = [[f"w{(q * 13 + t) % 500}" for t in range(6)] for q in range(3000)]
    expected = single("BM25", docs, {}).get_topk(queries, 10)
    with local_cluster() as cluster, Client(cluster) as own:
        sharded = ShardedModel.build(own, lexoran.BM25, split(docs, [10000]))
        outcome = {}

        def batch():
            try:
                outcome["answer"] = sharded.get_topk(queries, 10)
            except ShardLost as error:
                outcome["error"] = error

        runner = threading.Thread(target=batch)
        runner.start()
        time.sleep(0.2)
        victim = next(iter(own.scheduler_info()["workers"]))
        try:
            own.run(os._exit, 1, workers=[victim])
        except Exception:  # the worker dies before it answers
            pass
        runner.join(120)
        assert not runner.is_alive()
        assert ("answer" in outcome and outcome["answer"] == expected) or "error" in outcome
        # Its shard is built again from its documents: later batches are whole too.
        assert sharded.get_topk(queries[:50], 10) == tuple(part[:50] for part in expected)


def test_importing_lexoran_does_not_import_dask():
    import subprocess
    import sys

    code = "import sys, lexoran; assert 'dask' not in sys.modules and 'lexoran_dask' not in sys.modules"
    subprocess.run([sys.executable, "-c", code], check=True, env=os.environ.copy())
    assert lexoran_dask.ShardedModel is ShardedModel


def test_bm25t_log_sums_must_cover_every_term():
    model = lexoran.BM25T()
    model.set_model([["a", "b"], ["b"]])
    before = model.tf
    with pytest.raises(ValueError, match="'a'"):
        model._set_tf_from_log_sums(1.5, 0.75, 0.05, 100, {"b": 0.0, "elsewhere": 1.0})
    assert_same(model.tf, before)
