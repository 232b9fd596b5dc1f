"""Retrieval on documents with a real vocabulary, queried with real sentences: lexoran against
bm25s (numba backend) and tantivy, one thread each.

    python bench/realistic.py                  # 100,000, 1,000,000 and 3,000,000 documents
    python bench/realistic.py --sizes 100000
    python bench/realistic.py --source packages      # the installed packages' vocabulary and queries

The corpus (bench/corpora.py, realistic()): documents of 50-100 tokens drawn from the unigram
distribution of the standard library's docstrings and comments; the queries are 1,000 first lines
of docstrings (3-12 tokens), which mix rare and very common words. For each size, in a process of
its own:

- batches: lexoran get_topk and bm25s-numba retrieve of all 1,000 queries at once, n = 10 and
  n = 1,000, side by side: both are built in the same process, and in each of ROUNDS rounds
  (after a warm-up that compiles bm25s's numba code) each answers the whole batch in turn, the
  order alternating; the ratio is the median of the rounds' ratios, so that a burst of load on a
  shared machine moves both timings of a round alike;
- one query at a time, n = 10: lexoran get_topk([query], 10) against tantivy's searcher.search
  (its queries made beforehand), both in turn for each query, each query's best of 3; the
  per-query ratios give the share of queries on which tantivy is faster and its largest lead.

Parameters: k1 = 1.5, b = 0.75 for lexoran and bm25s; tantivy's are fixed (k1 = 1.2).

Writes bench/results/realistic.md (bench/results/quick/ with LEXORAN_BENCH_QUICK=1, which also
makes 20,000 documents the default).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from report import measure_and_publish, quick_mode  # noqa: E402
from systems import B, K1, SINGLE_THREAD_ENV  # noqa: E402

os.environ.update(SINGLE_THREAD_ENV)

SIZES = [100_000, 1_000_000, 3_000_000]
NS = (10, 1000)
ROUNDS = 7


def best_of(runs: int, call) -> float:
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def timed(call) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def side_by_side(ours, theirs, rounds: int) -> tuple[float, float]:
    """Median over rounds of (our queries/s over theirs) and our best time, each round timing
    both, in alternating order."""
    ratios, best = [], float("inf")
    for r in range(rounds):
        if r % 2 == 0:
            mine, other = timed(ours), timed(theirs)
        else:
            other, mine = timed(theirs), timed(ours)
        ratios.append(other / mine)
        best = min(best, mine)
    ratios.sort()
    return ratios[len(ratios) // 2], best


def percentile(values: list[float], p: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def measure(docs: int, source: str = "stdlib") -> dict:
    import numpy as np

    import corpora
    import lexoran
    from systems import Tantivy

    vocab, ids, offsets, qids, qoffsets, info = corpora.realistic(docs, source=source)
    corpus = corpora.to_lists(vocab, ids, offsets)
    queries = corpora.to_lists(vocab, qids, qoffsets)
    del ids, offsets
    out = {"docs": docs, "info": info}

    model = lexoran.BM25()
    model.set_model(corpus, K1, B)

    import bm25s

    retriever = bm25s.BM25(k1=K1, b=B, method="lucene", backend="numba")
    retriever.index(corpus, show_progress=False)

    def retrieve(batch, n):
        return retriever.retrieve(batch, k=n, show_progress=False, n_threads=0, backend_selection="numba")

    for n in NS:
        retrieve(queries[:20], n)  # compiles
    out["lexoran"], out["ratio"] = {}, {}
    for n in NS:
        ratio, best = side_by_side(lambda n=n: model.get_topk(queries, n), lambda n=n: retrieve(queries, n), ROUNDS)
        out["lexoran"][n], out["ratio"][n] = len(queries) / best, ratio
    del retriever

    tantivy = Tantivy()
    tantivy.build(corpus)
    del corpus
    made = [tantivy._query(q) for q in queries]
    search = tantivy.searcher.search
    # Each query by both in turn, so that a burst of load on the machine moves both timings alike
    # (timed one system after the other, a burst made single queries look up to 2.4 times slower).
    lexoran_one, tantivy_one = [], []
    for q, made_q in zip(queries, made):
        lexoran_one.append(best_of(3, lambda q=q: model.get_topk([q], 10)))
        tantivy_one.append(best_of(3, lambda m=made_q: search(m, 10, count=False)))
    # The 20 largest leads timed again, each the best of 30 in three alternating turns: a lead that
    # a burst of load made (a few queries in a thousand, on a shared machine) does not survive it.
    ratios = np.array(lexoran_one) / np.array(tantivy_one)
    rechecked = []
    for i in np.argsort(-ratios)[:20]:
        q, made_q = queries[int(i)], made[int(i)]
        mine = theirs = float("inf")
        for _ in range(3):
            mine = min(mine, best_of(10, lambda q=q: model.get_topk([q], 10)))
            theirs = min(theirs, best_of(10, lambda m=made_q: search(m, 10, count=False)))
        rechecked.append((mine / theirs, q))
    rechecked.sort(key=lambda r: -r[0])
    del model
    out["per_query"] = {
        "lexoran_p50_ms": percentile(lexoran_one, 50) * 1e3, "lexoran_p99_ms": percentile(lexoran_one, 99) * 1e3,
        "tantivy_p50_ms": percentile(tantivy_one, 50) * 1e3, "tantivy_p99_ms": percentile(tantivy_one, 99) * 1e3,
        "tantivy_faster_share": float(np.mean(ratios > 1.0)), "worst_ratio": float(ratios.max()),
        "worst_query": queries[int(ratios.argmax())],
        "worst_rechecked": rechecked[0][0], "worst_rechecked_query": rechecked[0][1],
    }
    return out


def run_child(docs: int, source: str = "stdlib") -> dict:
    done = subprocess.run([sys.executable, __file__, "--child", str(docs), source], capture_output=True, text=True,
                          check=True)
    result = json.loads(done.stdout.strip().splitlines()[-1])
    for key in ("lexoran", "ratio"):
        result[key] = {int(n): value for n, value in result[key].items()}
    return result


def markdown(results: list[dict], elapsed: float) -> str:
    import lexoran
    from environment import machine, versions

    v, m = versions(), machine()
    info = results[0]["info"]
    lines = [
        "# Real vocabulary, real queries",
        "",
        f"Machine: {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB; Python {v['python']}; "
        f"lexoran {v['lexoran'] or lexoran.__version__}; bm25s {v.get('bm25s')}; numba {v.get('numba')}; "
        f"tantivy {v.get('tantivy')}. One thread each.",
        "",
        f"Documents of 50-100 tokens: {info['kind']} ({info['vocabulary']:,} terms); {info['queries']:,} "
        f"queries ({info['query_tokens_mean']:.1f} tokens on average). k1 = 1.5, b = 0.75 "
        "(tantivy: its fixed k1 = 1.2). *queries/s*: lexoran, whole batches, best of the rounds; *×*: over "
        f"bm25s-numba, the median of {ROUNDS} rounds in which both answer the batch in turn. "
        "*per query*: each query alone, best of 3, lexoran get_topk([q], 10) against tantivy "
        "searcher.search(q, 10); *tantivy faster*: share of queries on which it is; *worst*: lexoran's "
        "time over tantivy's on the query where it is largest.",
        "",
        "| documents | top-10 queries/s (lexoran) | × bm25s-numba | top-1000 queries/s (lexoran) | × bm25s-numba "
        "| p50 / p99 lexoran | p50 / p99 tantivy | tantivy faster | worst |",
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in results:
        lex, ratio, pq = r["lexoran"], r["ratio"], r["per_query"]
        lines.append(
            f"| {r['docs']:,} | {lex[10]:,.0f} | {ratio[10]:.2f} | {lex[1000]:,.0f} | "
            f"{ratio[1000]:.2f} | {pq['lexoran_p50_ms']:.3f} / {pq['lexoran_p99_ms']:.3f} ms | "
            f"{pq['tantivy_p50_ms']:.3f} / {pq['tantivy_p99_ms']:.3f} ms | "
            f"{pq['tantivy_faster_share'] * 100:.1f} % | {pq['worst_ratio']:.1f}× |")
    lines += ["", "The 20 largest leads timed again (best of 30 in three alternating turns): the largest left is "
              + "; ".join(f"{r['docs']:,}: {r['per_query']['worst_rechecked']:.1f}× "
                          f"(\"{' '.join(r['per_query']['worst_rechecked_query'])}\")" for r in results) + "."]
    lines += ["", "Worst queries: " + "; ".join(
        f"{r['docs']:,}: \"{' '.join(r['per_query']['worst_query'])}\"" for r in results), "",
        f"Run took {elapsed:.0f} s.", ""]
    return "\n".join(lines)


def main() -> int:
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        print(json.dumps(measure(int(sys.argv[2]), sys.argv[3])))
        return 0
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="*", default=[20_000] if quick_mode() else SIZES)
    ap.add_argument("--source", choices=["stdlib", "packages"], default="stdlib",
                    help="the real text the vocabulary and queries come from (corpora.realistic)")
    args = ap.parse_args()

    def summary(docs: int, result: dict) -> str:
        pq = result["per_query"]
        return (f"{docs:,}: top-10 {result['ratio'][10]:.2f}×, top-1000 {result['ratio'][1000]:.2f}× bm25s-numba; "
                f"tantivy faster on {pq['tantivy_faster_share'] * 100:.1f} % of queries, worst {pq['worst_ratio']:.1f}× "
                f"({pq['worst_rechecked']:.1f}× timed again)")

    page = "realistic.md" if args.source == "stdlib" else f"realistic-{args.source}.md"
    measure_and_publish(args.sizes, lambda docs: run_child(docs, args.source), summary, markdown, page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
