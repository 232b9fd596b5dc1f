"""One system on one corpus, alone in a fresh process: build time, memory, top-10 speed."""

from __future__ import annotations

import math
import time

import corpora
from memory import hwm_mb, release_free_memory, reset_peak, rss_mb
from systems import SYSTEM_CLASSES, System

WARMUP_QUERIES = 20
BATCH_REPEATS = 10         # passes over the query batch at most (3 at least, budget allowing)
BATCH_REPEAT_SECONDS = 5.0  # past 3 passes, repeat only while the passes stay this short in all
AGREEMENT_QUERIES = 100


def run_queries(sysobj: System, queries, budget_s: float) -> dict:
    """Warm up, then time top-10 retrieval. Batch systems get the whole batch in one call
    (best of up to BATCH_REPEATS passes: short passes are repeated more, since one burst of
    load on a shared machine can spoil a pass); per-query systems are timed over as many
    queries as fit in the budget (all of them when it allows)."""
    warm = queries[:WARMUP_QUERIES]
    if sysobj.batch:
        sysobj.search(warm)
        best = math.inf
        first = None
        spent = 0.0
        for rep in range(BATCH_REPEATS):
            t0 = time.perf_counter()
            out = sysobj.search(queries)
            dt = time.perf_counter() - t0
            best = min(best, dt)
            spent += dt
            if first is None:
                first = out
            if spent + dt > budget_s or (rep + 1 >= 3 and spent + dt > BATCH_REPEAT_SECONDS):
                break
        return {"queries_timed": len(queries), "seconds": best, "repeats": rep + 1,
                "top10": [list(map(int, x)) for x in first[:AGREEMENT_QUERIES]]}
    for q in warm:
        sysobj.search_one(q)
    out = []
    t0 = time.perf_counter()
    for i, q in enumerate(queries):
        out.append(sysobj.search_one(q))
        if i >= WARMUP_QUERIES and time.perf_counter() - t0 > budget_s:
            break
    dt = time.perf_counter() - t0
    top = out[:AGREEMENT_QUERIES]
    return {"queries_timed": len(out), "seconds": dt, "repeats": 1,
            "top10": [list(x) for x in top] if sysobj.name != "tantivy" else None}


def measure(system: str, data: str, query_budget: float, build_repeat: float) -> dict:
    """Build the system's model on the corpus file with memory readings around the first build,
    rebuild for a best-of timing while builds stay under build_repeat seconds in all (at most
    three), then time the queries."""
    sysobj = SYSTEM_CLASSES[system]()  # imports happen here, before any measurement
    corpus, queries = corpora.load_lists(data)
    release_free_memory()

    res: dict = {"system": system}
    rss0 = rss_mb()
    peak_ok = reset_peak()
    t0 = time.perf_counter()
    sysobj.build(corpus)
    build_s = time.perf_counter() - t0
    peak = hwm_mb()
    release_free_memory()
    rss1 = rss_mb()
    res.update(build_s=build_s, rss_before_mb=rss0, build_peak_mb=peak - rss0 if peak_ok else None,
               kept_mb=rss1 - rss0)

    # Extra builds for small corpora (best-of timing); memory comes from the first build.
    extra = []
    while build_repeat and sum(extra) + build_s < build_repeat and len(extra) < 2:
        sysobj.drop()
        release_free_memory()
        t0 = time.perf_counter()
        sysobj.build(corpus)
        extra.append(time.perf_counter() - t0)
    if extra:
        res["build_s_all"] = [build_s] + extra
        res["build_s"] = min([build_s] + extra)

    if system == "tantivy":
        try:
            res["explain"] = sysobj.explain(queries[0])
            res["segments"] = sysobj.searcher.num_segments
        except Exception as exc:  # noqa: BLE001
            res["explain"] = f"unavailable: {exc!r}"

    q = run_queries(sysobj, queries, query_budget)
    res.update(q)
    res["qps"] = q["queries_timed"] / q["seconds"] if q["seconds"] > 0 else None
    res["rss_after_queries_mb"] = rss_mb() - rss0
    return res
