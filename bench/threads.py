"""Threads side by side: lexoran's batch search on two threads against one, and two Python
threads querying one model at once against the same calls one after the other.

    python bench/threads.py [--docs 100000] [--budget 60]   # alone, on a Zipf corpus made here

bench/run.py runs the same measurement (threads_bench) in a fresh process per corpus.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpora  # noqa: E402
from systems import B, K1, TOPK  # noqa: E402

MAX_ROUNDS = 30
MIN_ROUNDS = 5
SEARCH_THREADS = 2  # the machine's cores; the figure is the speed-up they give over one


def _timed(call) -> float:
    t0 = time.perf_counter()
    call()
    return time.perf_counter() - t0


def _two_python_threads(call) -> float:
    """Wall time of call() run by two Python threads started together."""
    start = threading.Barrier(3)

    def run():
        start.wait()
        call()

    workers = [threading.Thread(target=run) for _ in range(2)]
    for w in workers:
        w.start()
    t0 = time.perf_counter()
    start.wait()
    for w in workers:
        w.join()
    return time.perf_counter() - t0


def _median_and_range(values: list[float]) -> dict:
    return {"median": statistics.median(values), "range": [min(values), max(values)]}


def rounds(model, queries, budget_s: float) -> dict:
    """Alternating rounds of the four timings; each ratio compares timings taken a second or so
    apart, and the medians over the rounds are reported.

    - search: model.search(queries, 10, threads=1) against threads=SEARCH_THREADS (one batch);
    - python threads: model.get_topk(queries, 10) twice one after the other, against the same
      two calls made at once from two Python threads (the GIL is released while they rank)."""
    one = lambda: model.search(queries, TOPK, threads=1)  # noqa: E731
    many = lambda: model.search(queries, TOPK, threads=SEARCH_THREADS)  # noqa: E731
    topk = lambda: model.get_topk(queries, TOPK)  # noqa: E731
    sequential = lambda: _timed(topk) + _timed(topk)  # noqa: E731
    at_once = lambda: _two_python_threads(topk)  # noqa: E731
    for warm in (one, many, topk):
        warm()
    search_ratios, thread_ratios, timings = [], [], []
    t0 = time.perf_counter()
    for r in range(MAX_ROUNDS):
        if r % 2 == 0:
            t_one, t_many, t_seq, t_once = _timed(one), _timed(many), sequential(), at_once()
        else:
            t_once, t_seq, t_many, t_one = at_once(), sequential(), _timed(many), _timed(one)
        search_ratios.append(t_one / t_many)
        thread_ratios.append(t_seq / t_once)
        timings.append({"search_1": t_one, f"search_{SEARCH_THREADS}": t_many, "get_topk_sequential": t_seq,
                        "get_topk_two_threads": t_once})
        if time.perf_counter() - t0 > budget_s and r + 1 >= MIN_ROUNDS:
            break
    return {
        "rounds": len(search_ratios),
        "queries": len(queries),
        "search_threads": SEARCH_THREADS,
        "search_speedup": _median_and_range(search_ratios),
        "python_threads_speedup": _median_and_range(thread_ratios),
        "median_seconds": {k: statistics.median(t[k] for t in timings) for k in timings[0]},
        "cores": len(os.sched_getaffinity(0)),
    }


def _check_agreement(model, queries) -> None:
    """The threaded answers are get_topk's: a wrong result is worth no speed-up."""
    import numpy as np

    scores, indices = model.get_topk(queries, TOPK)
    s1, i1 = model.search(queries, TOPK, threads=1)
    s2, i2 = model.search(queries, TOPK, threads=SEARCH_THREADS)
    expected = np.asarray(scores, dtype=np.float64).view(np.uint64)
    for s, i in ((s1, i1), (s2, i2)):
        if not (np.array_equal(s.view(np.uint64), expected) and np.array_equal(i, np.asarray(indices))):
            raise AssertionError("search differs from get_topk")


def threads_bench(data: str, budget_s: float) -> dict:
    """One corpus file (written by corpora.save_npz): build BM25, then the rounds."""
    import lexoran

    corpus, queries = corpora.load_lists(data)
    model = lexoran.BM25()
    model.set_model(corpus, K1, B)
    del corpus
    gc.collect()
    _check_agreement(model, queries)
    return rounds(model, queries, budget_s)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=100_000)
    ap.add_argument("--budget", type=float, default=60.0, help="seconds of rounds at most (5 rounds at least)")
    ap.add_argument("--json", help="also write the figures to this JSON file")
    args = ap.parse_args()
    import lexoran

    vocab, ids, offsets, qids, qoff, info = corpora.synthetic(args.docs)
    corpus = corpora.to_lists(vocab, ids, offsets)
    queries = corpora.to_lists(vocab, qids, qoff)
    del ids, offsets, qids, qoff
    model = lexoran.BM25()
    model.set_model(corpus, K1, B)
    del corpus
    gc.collect()
    _check_agreement(model, queries)
    res = rounds(model, queries, args.budget)
    res["corpus"] = info
    print(f"{info['docs']:,} docs, {res['queries']} queries, {res['rounds']} rounds, {res['cores']} cores: "
          f"search threads={SEARCH_THREADS} vs 1: x{res['search_speedup']['median']:.2f} "
          f"(range {res['search_speedup']['range'][0]:.2f}-{res['search_speedup']['range'][1]:.2f}); "
          f"two Python threads get_topk vs one after the other: x{res['python_threads_speedup']['median']:.2f} "
          f"(range {res['python_threads_speedup']['range'][0]:.2f}-{res['python_threads_speedup']['range'][1]:.2f})")
    print("median seconds: " + ", ".join(f"{k} {v:.4f}" for k, v in res["median_seconds"].items()))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(res, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
