"""Many threads on one object: queries share it, changes take it alone, and long calls let other
Python threads run."""

import random
import sys
import threading

import pytest

import lexoran
from helpers import CLASS_ORDER

MODELS = CLASS_ORDER[1:]
QUERIES = [["w1", "w2"], ["w3"], ["w0", "w5", "w0"], ["absent"]]


def corpus(seed, docs=300):
    rng = random.Random(seed)
    return [[f"w{min(int(rng.expovariate(0.3)), 40)}" for _ in range(rng.randint(0, 12))] for _ in range(docs)]


def build(name, seed):
    obj = getattr(lexoran, name)()
    if name == "BM25F":
        obj.set_model([corpus(seed), corpus(seed + 100)])
    else:
        obj.set_model(corpus(seed))
    return obj


def answers(obj):
    # repr keeps every bit that matters (-0.0 included) and makes NaN equal to NaN.
    return repr(obj.get_topk(QUERIES, 5)), repr(obj.get_scores(QUERIES))


def run_threads(targets, timeout=120):
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # reported below, with the thread's traceback lost only
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout)
    assert not any(t.is_alive() for t in threads), "a thread is stuck (deadlock?)"
    if errors:
        raise errors[0]


def run_while_writing(write, checks):
    """Runs `write` in one thread and each of `checks` over and over (at least once) in others,
    until the write is done."""
    stop = threading.Event()

    def writer():
        try:
            write()
        finally:
            stop.set()

    def repeating(check):
        def run():
            seen = 0
            while not stop.is_set() or seen == 0:
                check()
                seen += 1
        return run

    run_threads([writer] + [repeating(check) for check in checks])


@pytest.mark.parametrize("name", MODELS)
def test_queries_see_one_whole_state_while_another_thread_rebuilds_and_loads(name, tmp_path):
    states = [build(name, 1), build(name, 2)]
    expected = [answers(s) for s in states]
    files = []
    for i, s in enumerate(states):
        path = tmp_path / f"{i}.pkl"
        s.save_model(str(path))
        files.append(str(path))
    shared = build(name, 1)

    def writer():
        for round_ in range(30):
            which = round_ % 2
            if round_ % 3 == 0:
                shared.load_model(files[which])
            elif name == "BM25F":
                shared.set_model([corpus(which + 1), corpus(which + 101)])
            else:
                shared.set_model(corpus(which + 1))

    def reader():
        assert repr(shared.get_topk(QUERIES, 5)) in (expected[0][0], expected[1][0])
        assert repr(shared.get_scores(QUERIES)) in (expected[0][1], expected[1][1])

    run_while_writing(writer, [reader] * 4)


@pytest.mark.parametrize("name", ["BM25", "BM25T", "BM25F"])
def test_queries_see_one_whole_state_while_documents_are_added_and_removed(name):
    shared = build(name, 1)
    before = answers(shared)
    added = [corpus(7, 20), corpus(8, 20)] if name == "BM25F" else corpus(7, 20)
    shared.add_documents(added)
    after = answers(shared)

    def writer():
        for _ in range(10):
            shared.remove_documents(range(300, 320))
            shared.add_documents(added)

    def reader():
        assert repr(shared.get_topk(QUERIES, 5)) in (before[0], after[0])
        assert repr(shared.get_scores(QUERIES)) in (before[1], after[1])

    run_while_writing(writer, [reader] * 3)
    assert answers(shared) == after


def model_file(obj, path):
    obj.save_model(path)
    return path.read_bytes()


def test_a_model_file_written_while_documents_are_edited_is_one_whole_state(tmp_path):
    # A model file is written from a copy taken under the lock, after giving the lock back: edits
    # meanwhile must not change what the copy reads.
    shared = lexoran.BM25()
    shared.set_model(corpus(1, 3000))
    before_file = model_file(shared, tmp_path / "before")
    added = corpus(7, 100)
    shared.add_documents(added)
    after_file = model_file(shared, tmp_path / "after")

    def writer():
        for _ in range(40):
            shared.remove_documents(range(3000, 3100))
            shared.add_documents(added)

    def saver():
        assert model_file(shared, tmp_path / "saved") in (before_file, after_file)

    run_while_writing(writer, [saver])


def test_attribute_writes_are_whole_for_readers():
    obj = build("BM25", 3)
    idf_a = obj.idf
    idf_b = {t: v * 2.0 for t, v in idf_a.items()}
    expected = []
    for idf in (idf_a, idf_b):
        obj.idf = idf
        expected.append(repr(obj.get_topk(QUERIES, 3)))
    stop = threading.Event()

    def writer():
        try:
            for i in range(200):
                obj.idf = idf_b if i % 2 else idf_a
                obj.k = 1.5  # parameters are written under the same rule
        finally:
            stop.set()

    def reader():
        while not stop.is_set():
            assert repr(obj.get_topk(QUERIES, 3)) in expected
            assert repr(obj.idf) in (repr(idf_a), repr(idf_b))
            assert obj.k == 1.5

    run_threads([writer] + [reader] * 3)


def test_other_threads_run_during_a_long_query():
    rng = random.Random(5)
    big = [[f"w{int(rng.expovariate(0.05))}" for _ in range(30)] for _ in range(30000)]
    obj = lexoran.BM25()
    obj.set_model(big)
    queries = [[f"w{rng.randrange(60)}" for _ in range(4)] for _ in range(3000)]
    ticks_in_call = 0
    in_call = False
    started = threading.Event()
    done = threading.Event()

    def ticker():
        nonlocal ticks_in_call
        started.set()
        while not done.is_set():
            if in_call:
                ticks_in_call += 1
            done.wait(0.0005)  # gives the interpreter lock back on every round

    # The interpreter would otherwise hand its lock to the ticker every 5 ms even while the
    # query held it; with a long interval only a call that releases it lets the ticker run.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    t = threading.Thread(target=ticker)
    try:
        t.start()
        started.wait()
        in_call = True
        obj.get_topk(queries, 1000)
        in_call = False
    finally:
        done.set()
        t.join()
        sys.setswitchinterval(interval)
    assert ticks_in_call >= 3


@pytest.mark.parametrize("name", ["BM25", "BM25T", "BM25F"])
def test_first_uses_of_a_mapped_file_from_many_threads(name, tmp_path):
    # Every term of a memory-mapped object is checked on its first use; threads that use the same
    # terms first at the same time must each see a whole, checked column.
    built = build(name, 5)
    path = tmp_path / "model.idx"
    built.save_index(path)
    expected = answers(built)
    for _ in range(3):
        mapped = lexoran.load_index(path, mmap=True)
        results = []
        run_threads([lambda: results.append(answers(mapped)) for _ in range(4)])
        assert results == [expected] * 4
