"""Ctrl-C during long builds, edits and batches: KeyboardInterrupt, the object as it was and still
usable; and the progress bars that long calls show.

Each case runs in a child process that presses Ctrl-C at itself once, a moment after the call
started: a call that ends first prints "finished" and fails the case. Nothing here is timed."""
import os
import subprocess
import sys
import textwrap

import pytest

import lexoran  # noqa: F401  (a suite that cannot import the module fails here)

HERE = os.path.dirname(os.path.abspath(__file__))

# A corpus of a few million tokens, tokenized natively up front so that the call under test is
# the build itself, not the conversion of Python lists.
PRELUDE = """
    import os, signal, sys, threading, lexoran
    from helpers import assert_same, state
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    words = [f"w{i}" for i in range(60000)]
    def texts(n, width=12):
        return [" ".join(words[(d * 37) % 59000:(d * 37) % 59000 + width]) for d in range(n)]
    tokenizer = lexoran.Tokenizer()
    def big_corpus(n=1_500_000):
        return tokenizer.corpus(texts(n))
    def interrupted(call):
        # One Ctrl-C, once the call is under way (every call here runs for a good part of a second at least).
        timer = threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT))
        timer.start()
        try:
            call()
            done = True
        except KeyboardInterrupt:
            done = False
        timer.cancel()
        if done:
            print("finished", flush=True)
        return not done
    def probe(obj):
        return obj.get_topk([["w5", "w40"], ["w7"], ["x"]], 2)
"""


def run_child(body, timeout=600):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [HERE, os.environ.get("PYTHONPATH")])))
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(body)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, env=env)


def assert_interrupted(child):
    assert child.returncode == 0, child.stderr
    assert "finished" not in child.stdout
    assert child.stdout.strip().endswith("unchanged"), child.stdout + child.stderr


# Builds and edits: the object is small before the call, so its whole state can be compared.
SMALL = '[["w5", "w40", "w5"], ["w7", "x"], ["x", "w40"]]'
BUILDS = [
    ("BM25", "obj.set_model(big)"),
    ("BM25T", "obj.set_model(big)"),
    ("BM25L", "obj.set_model(big, 1.2, 0.5, 0.5)"),
    ("TFIDF", "obj.set_model(big)"),
    ("BM25", "obj.init(big)"),
    ("BM25T", "obj.init(big)"),
    ("BM25Plus", "obj.add_documents(big)"),
    ("BM25T", "obj.add_documents(big)"),
]


@pytest.mark.parametrize("name, call", BUILDS)
def test_an_interrupted_build_or_edit_changes_nothing(name, call):
    child = run_child(f"""
        obj = lexoran.{name}()
        obj.set_model({SMALL})
        before, answers = state(obj), probe(obj)
        big = big_corpus()
        assert interrupted(lambda: {call})
        assert_same(state(obj), before)
        assert_same(probe(obj), answers)
        obj.add_documents([["w5"]])  # still usable
        assert obj.doc_n == 4
        print("unchanged")
    """)
    assert_interrupted(child)


def test_an_interrupted_bm25f_build_changes_nothing():
    child = run_child("""
        obj = lexoran.BM25F()
        obj.set_model([[["w5", "w40"], ["x"]], [["w7"], ["w5"]]])
        before = state(obj)
        big = tokenizer.field_corpus([{"a": t, "b": t} for t in texts(1_000_000)], ["a", "b"])
        assert interrupted(lambda: obj.set_model(big))
        assert_same(state(obj), before)
        print("unchanged")
    """)
    assert_interrupted(child)


def test_a_removal_pressed_at_any_moment_is_done_whole_or_not_at_all():
    # Removing a few documents from a model whose lists are its own rewrites them where they lie,
    # in a tenth of a second or so: a press seen before that leaves the object as it was; one seen
    # after it lets the removal finish, and KeyboardInterrupt comes once the call is over. Never
    # anything in between (a removal stopped after rewriting the lists left the object reading
    # the new lists with the old document count).
    child = run_child("""
        import time
        corpus = big_corpus()
        obj = lexoran.BM25()
        obj.set_model(corpus)
        before = (obj.doc_n, obj.dl, probe(obj))
        obj.remove_documents([0, 5, 9])
        after = (obj.doc_n, obj.dl, probe(obj))
        outcomes = []
        for delay in (0.0, 0.03, 0.06, 0.09, 0.15):
            obj = lexoran.BM25()
            obj.set_model(corpus)
            timer = threading.Timer(delay, lambda: os.kill(os.getpid(), signal.SIGINT))
            try:
                timer.start()
                obj.remove_documents([0, 5, 9])
                time.sleep(5)  # a press that comes after the call lands here
                raise AssertionError("no KeyboardInterrupt")
            except KeyboardInterrupt:
                pass
            timer.join()
            now = (obj.doc_n, obj.dl, probe(obj))
            assert now == before or now == after, (delay, now[0], now[2])
            outcomes.append("done" if now == after else "unchanged")
            obj.add_documents([["w5"]])  # still usable
        print(outcomes)
        print("unchanged")
    """)
    assert_interrupted(child)


BATCHES = [
    "obj.get_topk(queries, 10)",
    "obj.get_topk_docs(queries, [str(d) for d in range(obj.doc_n)], 3)",
    "obj.search(queries, 10)",
    "obj.search(queries, 10, threads=2)",
    "obj.search(queries, 10, subset=list(range(0, obj.doc_n, 3)))",
    "obj.score_matrix(queries[:2000])",
]


@pytest.mark.parametrize("call", BATCHES)
def test_an_interrupted_batch_raises_and_leaves_the_object_usable(call):
    child = run_child(f"""
        obj = lexoran.BM25()
        obj.set_model(big_corpus(300_000))
        answers = probe(obj)
        # Queries of common terms: each scores many documents.
        queries = [[words[(q * 37) % 59000 + i] for i in range(8)] for q in range(400_000)]
        assert interrupted(lambda: {call})
        assert_same(probe(obj), answers)
        print("unchanged")
    """)
    assert_interrupted(child)


def test_ctrl_c_while_a_big_corpus_is_converted():
    child = run_child("""
        obj = lexoran.BM25()
        obj.set_model(%s)
        before = state(obj)
        docs = [[words[(d * 37) %% 59000 + i] for i in range(12)] for d in range(3_000_000)]
        assert interrupted(lambda: obj.set_model(docs))
        assert_same(state(obj), before)
        print("unchanged")
    """ % SMALL)
    assert_interrupted(child)


@pytest.mark.parametrize("call, description", [
    ("obj.search(queries, 3, show_progress={shown})", "search"),
    ("obj.score_matrix(queries, show_progress={shown})", "score_matrix"),
    ("obj.add_documents([['w1', 'w2']] * 5, show_progress={shown})", "BM25: add"),
    ("obj.remove_documents([0, 1], show_progress={shown})", "BM25: remove"),
])
@pytest.mark.parametrize("shown", [True, False])
def test_progress_is_shown_when_asked(call, description, shown):
    child = run_child(f"""
        obj = lexoran.BM25()
        obj.set_model([[words[(d * 37) % 59000 + i] for i in range(5)] for d in range(2000)])
        queries = [[words[(q * 37) % 59000]] for q in range(300)]
        {call.format(shown=shown)}
        print("done")
    """)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "done"
    if shown:
        assert description + ":" in child.stderr, child.stderr
    else:
        assert child.stderr == ""


def test_no_bar_unasked_where_stderr_is_no_terminal():
    child = run_child("""
        obj = lexoran.BM25()
        obj.set_model(big_corpus(400_000))
        obj.search([["w1"]] * 5000, 3)
        obj.get_topk([["w1"]] * 5000, 3)
        print("done")
    """)
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""


@pytest.mark.parametrize("value", [1, "yes", 0.0])
def test_show_progress_takes_none_or_a_bool(value):
    obj = lexoran.BM25()
    obj.set_model([["a"], ["b"]])
    with pytest.raises(TypeError, match="show_progress must be None, True or False"):
        obj.search([["a"]], 1, show_progress=value)
    with pytest.raises(TypeError, match="show_progress must be None, True or False"):
        obj.add_documents([["a"]], show_progress=value)
    assert obj.doc_n == 2


def test_interrupted_model_file_save_and_load_change_nothing(tmp_path):
    # Model files are dense: 2,000 documents of a ~24,000-term vocabulary make tens of millions of
    # values, converted for seconds with the interpreter lock held.
    path, big_path = tmp_path / "model.pkl", tmp_path / "big.pkl"
    child = run_child(f"""
        small = lexoran.BM25()
        small.set_model({SMALL})
        small.save_model({str(path)!r})
        saved = open({str(path)!r}, "rb").read()
        obj = lexoran.BM25()
        obj.set_model(big_corpus(2_000))
        assert interrupted(lambda: obj.save_model({str(path)!r}))
        assert open({str(path)!r}, "rb").read() == saved
        obj.save_model({str(big_path)!r})
        before, answers = state(small), probe(small)
        assert interrupted(lambda: small.load_model({str(big_path)!r}))
        assert_same(state(small), before)
        assert_same(probe(small), answers)
        print("unchanged")
    """)
    assert_interrupted(child)
