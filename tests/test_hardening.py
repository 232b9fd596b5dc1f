"""Saves that could not be loaded back, long runs of attribute writes, hash keys, arguments that
change while they are converted, interruption, and loads that run out of memory."""

import os
import pickle
import signal
import subprocess
import sys
import textwrap

import pytest

import lexoran
from helpers import CLASS_ORDER, assert_same, state

MODELS = CLASS_ORDER[1:]
CORPUS = [["a", "b", "a"], ["b"], ["c", "a"], []]
FIELDS = [[["a", "b"], ["b"], ["c"]], [["a", "a", "c"], ["c", "d"], []]]
HERE = os.path.dirname(os.path.abspath(__file__))


def make(name):
    obj = getattr(lexoran, name)()
    obj.set_model(FIELDS if name == "BM25F" else CORPUS)
    return obj


def run_child(code, timeout=120):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")])))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=env)


# ----------------------------------------------------------- saves that a load would refuse


def single_field_edits():
    return [
        ("doc_n", lambda o: setattr(o, "doc_n", o.doc_n - 1)),
        ("dl", lambda o: setattr(o, "dl", o.dl[:-1])),
        ("freq", lambda o: setattr(o, "freq", o.freq + [{}])),
        ("tf", lambda o: setattr(o, "tf", {**o.tf, "a": o.tf["a"][:-1]})),
    ]


def field_edits():
    return [
        ("doc_n", lambda o: setattr(o, "doc_n", o.doc_n + 1)),
        ("b", lambda o: setattr(o, "b", o.b[:-1])),
        ("field_dl", lambda o: setattr(o, "field_dl", [o.field_dl[0], o.field_dl[1][:-1]])),
        ("field_freq", lambda o: setattr(o, "field_freq", [o.field_freq[0] + [{}], o.field_freq[1]])),
        ("tf", lambda o: setattr(o, "tf", {**o.tf, "c": o.tf["c"][:-1]})),
    ]


def save_cases():
    out = []
    for name in MODELS:
        for label, edit in field_edits() if name == "BM25F" else single_field_edits():
            out.append(pytest.param(name, edit, id=f"{name}-{label}"))
    return out


@pytest.mark.parametrize("name, edit", save_cases())
def test_a_save_refuses_what_a_load_would_refuse(name, edit, tmp_path):
    path = tmp_path / "model.pkl"
    obj = make(name)
    obj.save_model(str(path))
    good = path.read_bytes()
    edit(obj)
    with pytest.raises(ValueError) as refused_save:
        obj.save_model(str(path))
    assert path.read_bytes() == good
    # The same members written by hand are refused by a load with the same message.
    data = pickle.loads(good)
    data.update({key: getattr(obj, key) for key in data if key != "field_df"})
    bad = tmp_path / "bad.pkl"
    bad.write_bytes(pickle.dumps(data))
    with pytest.raises(ValueError) as refused_load:
        make(name).load_model(str(bad))
    assert str(refused_save.value) == str(refused_load.value)


# ----------------------------------------------------------- many attribute writes


@pytest.mark.parametrize("name", ["BM25", "BM25T", "BM25F"])
def test_many_writes_of_new_terms_keep_every_member(name, tmp_path):
    obj = make(name)
    before = state(obj)
    queries = [["a", "c"], ["b", "zz"]]
    scores = obj.get_scores(queries)
    member = {"BM25": "df", "BM25T": "optk_set", "BM25F": "total_df"}[name]
    for i in range(3000):  # enough to make the vocabulary drop dead terms more than once
        setattr(obj, member, {f"t{i}": float(i), "a": 1.0})
    assert_same(getattr(obj, member), {"a": 1.0, "t2999": 2999.0})
    setattr(obj, member, before[member])
    assert_same(state(obj), before)
    assert_same(obj.get_scores(queries), scores)
    obj.save_model(str(tmp_path / "m.pkl"))
    fresh = getattr(lexoran, name)()
    fresh.load_model(str(tmp_path / "m.pkl"))
    assert_same(state(fresh), before)


def test_files_and_orders_do_not_depend_on_the_hash_key(tmp_path):
    code = f"""
        import hashlib, lexoran
        corpus = [[f"w{{(d * 7 + i) % 97}}" for i in range(d % 13)] for d in range(300)]
        m = lexoran.BM25()
        m.set_model(corpus)
        m.idf = {{**m.idf, "late": 1.0}}
        path = {str(tmp_path)!r} + "/m" + str(__import__("os").getpid())
        m.save_model(path)
        print(hashlib.sha256(open(path, "rb").read()).hexdigest(), list(m.df), list(m.idf))
        print(m.get_topk([["w1", "w5"], ["w3"]], 5))
    """
    first, second = run_child(code), run_child(code)
    assert first.returncode == 0, first.stderr
    assert first.stdout == second.stdout


# ----------------------------------------------------------- arguments that change under us


class Mutating:
    def __init__(self, action, n=1):
        self.action = action
        self.n = n

    def __index__(self):
        self.action()
        return self.n


def test_get_topk_docs_refuses_docs_changed_by_n():
    obj = make("BM25")
    docs = ["d0", "d1", "d2", "d3"]
    with pytest.raises(TypeError, match="docs changed"):
        obj.get_topk_docs([["a"]], docs, Mutating(lambda: docs.__setitem__(slice(None), [0, 1, 2, 3])))


def test_bm25f_get_topk_docs_refuses_docs_changed_by_n():
    obj = make("BM25F")
    docs = [{"title": "t0"}, {"title": "t1"}, {"title": "t2"}]
    with pytest.raises(TypeError, match="docs changed"):
        obj.get_topk_docs([["a"]], docs, Mutating(lambda: docs.__setitem__(0, 5)))
    with pytest.raises(TypeError, match="docs changed"):
        obj.get_topk_docs([["a"]], docs := [{"t": "x"}] * 3, Mutating(lambda: docs[1].__setitem__("t", 1)))


# ----------------------------------------------------------- interruption


def test_bm25t_iteration_stops_on_ctrl_c():
    # The child takes Ctrl-C as an interactive interpreter does, whatever the test runner's
    # process passes on (an ignored or blocked SIGINT would leave it running forever).
    code = """
        import math, signal, sys, lexoran
        signal.signal(signal.SIGINT, signal.default_int_handler)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        print("ready", flush=True)
        lexoran.BM25T().set_model([["a", "b"], ["a"]], 1.5, 0.75, math.nan, 2**32 - 1)
        print("finished", flush=True)
    """
    env = dict(os.environ)
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "ready"
        import time
        time.sleep(0.5)  # let the iteration start; not a measurement
        # Pressed again each second while it runs, as a user would.
        out = err = None
        for _ in range(60):
            child.send_signal(signal.SIGINT)
            try:
                out, err = child.communicate(timeout=1)
                break
            except subprocess.TimeoutExpired:
                continue
        assert err is not None, "the iteration did not stop on Ctrl-C"
    finally:
        child.kill()
    assert "KeyboardInterrupt" in err
    assert "finished" not in out


# ----------------------------------------------------------- out of memory while loading


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the address sanitizer's runtime aborts when an address-space limit stops its own mappings")
@pytest.mark.parametrize("name", ["BM25", "BM25T", "BM25F"])
def test_a_load_that_runs_out_of_memory_changes_nothing(name, tmp_path):
    code = f"""
        import resource, lexoran
        from helpers import state, assert_same
        name, path = {name!r}, {str(tmp_path / "big.pkl")!r}
        big = getattr(lexoran, name)()
        docs = [[f"t{{(d * 31 + i) % 400}}" for i in range(20)] for d in range(100)]
        big.set_model([docs, docs[::-1]] if name == "BM25F" else docs)
        big.save_model(path)
        del big
        obj = getattr(lexoran, name)()
        obj.set_model([[["x"]], [["y"]]] if name == "BM25F" else [["x"], ["y", "x"]])
        before = state(obj)

        def vm_kb():
            with open("/proc/self/status") as f:
                return next(int(l.split()[1]) for l in f if l.startswith("VmSize"))

        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        refused = 0
        for step in range(2000):
            limit = (vm_kb() + 4 * step) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
            try:
                obj.load_model(path)
                loaded = True
            except MemoryError:
                loaded = False
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            if loaded:
                break
            refused += 1
            assert_same(state(obj), before, f"after MemoryError at step {{step}}")
        print(refused, loaded)
    """
    result = run_child(code, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    refused, loaded = result.stdout.split()
    assert loaded == "True" and int(refused) > 0, result.stdout


# ----------------------------------------------------------- written columns, then any step

WRITTEN_COLUMN_STEPS = {
    "set_idf": "obj.set_idf()",
    "save_model": "obj.save_model(path + '.model')",
    "save_index": "obj.save_index(path + '.index')",
    "get_topk": "obj.get_topk([['q', 'zz']], 1)",
}


@pytest.mark.parametrize("name", ["TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T"])
def test_a_written_column_for_a_term_the_corpus_lacks_survives_set_tf_and_every_next_step(name, tmp_path):
    # The column outlives set_tf (which weighs only the terms of df), and whatever comes next
    # either works or refuses: it once killed the process.
    code = f"""
        import lexoran, oracle
        from helpers import DEFAULTS, args, assert_same
        name, path = {name!r}, {str(tmp_path / "m")!r}
        for length in (0, 2, 19):
            for step in {WRITTEN_COLUMN_STEPS!r}.values():
                obj = getattr(lexoran, name)()
                obj.set_model([["w", "q"], ["q"]])
                obj.tf = {{"zz": [1.0] * length}}
                obj.set_tf(*args(name, DEFAULTS[name]))
                expected = {{**oracle.Model(name, [["w", "q"], ["q"]], **DEFAULTS[name]).tf, "zz": [1.0] * length}}
                assert_same(obj.tf, expected, "tf after set_tf")
                try:
                    exec(step)
                except ValueError:
                    assert length != 2 and step != "obj.set_idf()", (length, step)
                assert_same(obj.tf, expected, "tf after " + step)
                assert_same(obj.freq, [{{"w": 1, "q": 1}}, {{"q": 1}}], "freq after " + step)
        print("survived")
    """
    child = run_child(code)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "survived"


# ----------------------------------------------------------- objects whose __init__ never ran

UNINITIALIZED_CALLS = [
    "obj.doc_n",
    "obj.tf",
    "setattr(obj, 'tf', {})",
    "obj.set_model([['a']])",
    "obj.get_topk([['a']], 1)",
    "obj.search([['a']], 1)",
    "obj.save_index(path)",
    "obj.load_index(path)",
    "obj.add_documents([['a']])",
    "pickle.dumps(obj)",
    "copy.deepcopy(obj)",
    "lexoran.Base.doc_n.fget(obj)",
]


@pytest.mark.parametrize("made_by", ["__new__", "pickle without state"])
def test_an_object_whose_init_never_ran_refuses_every_call(made_by, tmp_path):
    code = f"""
        import copy, pickle, lexoran
        path = {str(tmp_path / "i")!r}
        lexoran.BM25().save_index(path)
        for call in {UNINITIALIZED_CALLS!r}:
            obj = (lexoran.BM25.__new__(lexoran.BM25) if {made_by!r} == "__new__"
                   else pickle.loads(b"\\x80\\x02clexoran\\nBM25\\n)\\x81."))
            try:
                eval(call)
            except TypeError as error:
                assert "never initialized" in str(error), (call, error)
            else:
                raise AssertionError(call + " was accepted")
        obj = lexoran.BM25.__new__(lexoran.BM25)
        obj.__init__()  # it can still be made whole
        obj.set_model([["a"], ["b"]])
        assert obj.get_topk([["a"]], 1) == ([[obj.idf["a"] * obj.tf["a"][0]]], [[0]])
        print("refused")
    """
    child = run_child(code)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "refused"


@pytest.mark.parametrize("name", MODELS)
@pytest.mark.parametrize("call", ["obj.__init__()", "obj.__setstate__(lexoran_state)"])
def test_init_and_setstate_on_a_live_object_raise_and_change_nothing(name, call):
    obj = make(name)
    lexoran_state = getattr(lexoran, name)().__getstate__()
    before = state(obj)
    with pytest.raises(TypeError, match="already initialized"):
        eval(call)
    assert_same(state(obj), before)


# ----------------------------------------------------------- Ctrl-C while BM25T holds the object


@pytest.mark.parametrize("call", [
    "obj.set_model([['x', 'y'], ['x'], ['y', 'z']], 1.5, 0.75, math.nan, 2**32 - 1)",
    "obj.set_tf(1.5, 0.75, math.nan, 2**32 - 1)",
])
def test_ctrl_c_during_bm25t_changes_nothing_and_its_handler_may_read_the_object(call):
    # The handler runs once the object's lock is given back, so it can read the object; the
    # interrupted call leaves every member as it was.
    code = f"""
        import math, os, signal, threading, lexoran
        from helpers import assert_same, state
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {{signal.SIGINT}})
        obj = lexoran.BM25T()
        obj.set_model([["a", "b"], ["a"], ["c"]])
        before = state(obj)
        seen = []

        def handler(signum, frame):
            seen.append(obj.get_topk([["a"]], 1))
            raise KeyboardInterrupt

        signal.signal(signal.SIGINT, handler)
        # Pressed again each half second while it runs, as a user would.
        stop = threading.Event()
        def press():
            while not stop.wait(0.5):
                os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=press, daemon=True).start()
        try:
            {call}
        except KeyboardInterrupt:
            stop.set()
        assert seen, "the handler did not run"
        assert_same(state(obj), before)
        print("unchanged")
    """
    child = run_child(code)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "unchanged"
