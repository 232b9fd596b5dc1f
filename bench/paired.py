"""Side by side: every system in one process, answering the same queries in turn."""

from __future__ import annotations

import gc
import time

import corpora
from measure import WARMUP_QUERIES
from systems import SYSTEM_CLASSES, System

PAIRED_SLICE_SECONDS = 0.4  # the slowest one-query-at-a-time system spends about this long per slice
PAIRED_ROUNDS = 40          # at most; fewer when the corpus's query budget runs out


def _answer(sysobj: System, queries) -> float:
    t0 = time.perf_counter()
    if sysobj.batch:
        sysobj.search(queries)
    else:
        for q in queries:
            sysobj.search_one(q)
    return time.perf_counter() - t0


def paired(names: list[str], data: str, query_budget: float) -> dict:
    """All systems in one process, answering the same queries one after another.

    Load on a shared machine comes in bursts that last seconds; timings taken in separate
    processes minutes apart can differ by a third for that alone. Here every round hands each
    system its next slice of queries, in turn (the order alternates), so the two timings a ratio
    compares are a fraction of a second apart; the median over the rounds is reported. Batch
    systems get long slices (the whole list when the slowest of them answers it within a second,
    so that their caches warm up as in a long batch); one-query-at-a-time systems get a slice
    their slowest answers in about PAIRED_SLICE_SECONDS."""
    systems = {name: SYSTEM_CLASSES[name]() for name in names}
    corpus, queries = corpora.load_lists(data)
    for sysobj in systems.values():
        sysobj.build(corpus)
    del corpus
    gc.collect()
    warm = queries[:WARMUP_QUERIES]
    per_query = {}
    for name, sysobj in systems.items():
        _answer(sysobj, warm)  # JIT compilation, caches
        per_query[name] = _answer(sysobj, warm) / len(warm)

    def slice_size(batch: bool, seconds: float) -> int:
        slowest = max((t for n, t in per_query.items() if systems[n].batch == batch), default=None)
        return max(5, min(len(queries), int(seconds / slowest))) if slowest else 0

    sizes = {True: slice_size(True, 1.0), False: slice_size(False, PAIRED_SLICE_SECONDS)}
    starts = {True: 0, False: 0}
    rounds = []
    t0 = time.perf_counter()
    for r in range(PAIRED_ROUNDS):
        chunks = {}
        for batch, size in sizes.items():
            chunks[batch] = [queries[(starts[batch] + i) % len(queries)] for i in range(size)]
            starts[batch] = (starts[batch] + size) % len(queries)
        order = names if r % 2 == 0 else names[::-1]
        seconds_per_query = {}
        for name in order:
            chunk = chunks[systems[name].batch]
            seconds_per_query[name] = _answer(systems[name], chunk) / len(chunk)
        rounds.append(seconds_per_query)
        if time.perf_counter() - t0 > query_budget and len(rounds) >= 5:
            break
    out = {"slice_queries": {"batch": sizes[True], "one_at_a_time": sizes[False]}, "rounds": len(rounds),
           "qps_ratio": {}, "qps_ratio_range": {}}
    for name in names:
        if name == "lexoran":
            continue
        ratios = sorted(rd[name] / rd["lexoran"] for rd in rounds)
        mid = len(ratios) // 2
        median = ratios[mid] if len(ratios) % 2 else (ratios[mid - 1] + ratios[mid]) / 2
        out["qps_ratio"][name] = median
        out["qps_ratio_range"][name] = [ratios[0], ratios[-1]]
    return out
