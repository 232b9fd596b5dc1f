"""A sharded model on a two-worker local Dask cluster against one model in this process.

    python bench/sharded.py                 # BM25, 1,000,000 documents
    python bench/sharded.py --docs 100000

The synthetic Zipf corpus and queries of bench/corpora.py. In this process: set_model of the whole
corpus (timed), then get_topk(queries, 10) of the whole batch (best of 3). On the cluster: two
worker processes of one thread each; each worker first makes its half of the corpus (not timed:
the documents are taken to be where the workers are), then ShardedModel.build (timed) and
get_topk of the same batch (best of 3). The answers must be equal. Memory per shard: resident
memory of each worker after the build, over what it held with its documents alone.

On a two-core machine the two workers share the cores with this process and the scheduler, so
what the figures show is the cluster's overhead, not its scaling.

Writes bench/results/sharded.md (bench/results/quick/ with LEXORAN_BENCH_QUICK=1, which also
makes 100,000 documents the default).
"""

from __future__ import annotations

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from report import publish, quick_mode, results_path  # noqa: E402
from systems import SINGLE_THREAD_ENV  # noqa: E402

os.environ.update(SINGLE_THREAD_ENV)


def half(docs: int, part: int, bench_dir: str) -> list[list[str]]:
    """One worker's half of the corpus, made where it is used."""
    sys.path.insert(0, bench_dir)
    import corpora

    vocab, ids, offsets, _, _, _ = corpora.synthetic(docs)
    cut = docs // 2
    lo, hi = (0, cut) if part == 0 else (cut, docs)
    return corpora.to_lists(vocab, ids[offsets[lo]:offsets[hi]], offsets[lo:hi + 1] - offsets[lo])


def worker_rss_mb() -> float:
    import psutil

    return psutil.Process().memory_info().rss / 2**20


def best_of(runs: int, call):
    best, answer = float("inf"), None
    for _ in range(runs):
        start = time.perf_counter()
        answer = call()
        best = min(best, time.perf_counter() - start)
    return best, answer


def measure(docs: int) -> dict:
    import dask
    from distributed import Client, LocalCluster, wait

    import corpora
    import lexoran
    from lexoran_dask import ShardedModel

    vocab, ids, offsets, qids, qoffsets, _ = corpora.synthetic(docs)
    queries = corpora.to_lists(vocab, qids, qoffsets)
    corpus = corpora.to_lists(vocab, ids, offsets)
    del ids, offsets
    local_build, model = best_of(1, lambda: _built(lexoran, corpus))
    del corpus
    local_query, expected = best_of(3, lambda: model.get_topk(queries, 10))
    del model

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                      env=dict(SINGLE_THREAD_ENV)) as cluster, Client(cluster) as client:
        halves = client.compute([dask.delayed(half)(docs, part, HERE) for part in (0, 1)])
        wait(halves)
        before = client.run(worker_rss_mb)
        shard_build, sharded = best_of(1, lambda: ShardedModel.build(client, lexoran.BM25, halves))
        del halves
        after = client.run(worker_rss_mb)
        shard_query, answer = best_of(3, lambda: sharded.get_topk(queries, 10))
    return {
        "docs": docs, "queries": len(queries), "local_build": local_build, "shard_build": shard_build,
        "local_qps": len(queries) / local_query, "shard_qps": len(queries) / shard_query,
        "shard_mb": [after[w] - before[w] for w in sorted(after)], "same": answer == expected,
    }


def _built(lexoran, corpus):
    model = lexoran.BM25()
    model.set_model(corpus)
    return model


def markdown(r: dict, elapsed: float) -> str:
    import lexoran
    from environment import machine, versions

    v, m = versions(), machine()
    shard_mb = " / ".join(f"{mb:.0f} MB" for mb in r["shard_mb"])
    return "\n".join([
        "# A sharded model on a local Dask cluster",
        "",
        f"Machine: {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB; Python {v['python']}; "
        f"lexoran {v['lexoran'] or lexoran.__version__}.",
        "",
        f"BM25 on the synthetic Zipf corpus (bench/corpora.py), {r['docs']:,} documents, top-10 of "
        f"{r['queries']:,} queries in one batch. *in process*: one model, one thread. *cluster*: "
        "lexoran_dask.ShardedModel with two shards on a LocalCluster of two worker processes of one "
        "thread each (each worker makes its half of the documents first, not timed). Ratios are "
        "cluster / in process: above 1 means the cluster is faster. This machine has two cores, "
        "which the workers share with the client and the scheduler: the figures show the cluster's "
        "overhead, not its scaling.",
        "",
        "| documents | build, in process | build, cluster | build speed × | top-10 queries/s, in process "
        "| top-10 queries/s, cluster | queries/s × | memory per shard | same answers |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---|",
        f"| {r['docs']:,} | {r['local_build']:.2f} s | {r['shard_build']:.2f} s | "
        f"{r['local_build'] / r['shard_build']:.2f} | {r['local_qps']:,.0f} | {r['shard_qps']:,.0f} | "
        f"{r['shard_qps'] / r['local_qps']:.2f} | {shard_mb} | {'yes' if r['same'] else 'NO'} |",
        "",
        f"Run took {elapsed:.0f} s.",
        "",
    ])


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=100_000 if quick_mode() else 1_000_000)
    args = ap.parse_args()
    start = time.perf_counter()
    result = measure(args.docs)
    print(f"{args.docs:,} documents: build {result['local_build'] / result['shard_build']:.2f}×, "
          f"top-10 {result['shard_qps'] / result['local_qps']:.2f}× of one model in process", flush=True)
    publish(markdown(result, time.perf_counter() - start), results_path("sharded.md"))
    return 0 if result["same"] else 1


if __name__ == "__main__":
    sys.exit(main())
