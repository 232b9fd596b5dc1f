"""Many documents a query (n = 1,000) from the synthetic corpora, the standard library's
docstrings and the installed packages' docstrings (55,630 short documents): lexoran's get_topk (Python lists) and search (NumPy arrays) against bm25s's retrieve
(numba backend, arrays), one thread each.

    python bench/many_wanted.py                   # 10k, 100k, the stdlib and packages docstrings
    python bench/many_wanted.py --corpora stdlib packages

For each corpus both are built in one process; in each of ROUNDS rounds each answers the
corpus's 1,000 queries as one batch, in alternating order (after a warm-up that compiles
bm25s's numba code), and the ratio is the median of the rounds' ratios. k1 = 1.5, b = 0.75.

Writes bench/results/many_wanted.md (bench/results/quick/ with LEXORAN_BENCH_QUICK=1, which also
makes 10k alone the default).
"""

from __future__ import annotations

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from realistic import ROUNDS, side_by_side  # noqa: E402
from report import measure_and_publish, quick_mode  # noqa: E402
from systems import B, K1, SINGLE_THREAD_ENV  # noqa: E402

os.environ.update(SINGLE_THREAD_ENV)

CORPORA = ["10k", "100k", "stdlib", "packages"]
N = 1000


def load(name: str):
    import corpora

    if name == "stdlib":
        made = corpora.stdlib()
    elif name == "packages":
        made = corpora.packages()
    else:
        made = corpora.synthetic({"10k": 10_000, "100k": 100_000}[name])
    vocab, ids, offsets, qids, qoffsets, info = made
    return corpora.to_lists(vocab, ids, offsets), corpora.to_lists(vocab, qids, qoffsets), info


def measure(name: str) -> dict:
    import bm25s

    import lexoran

    corpus, queries, info = load(name)
    model = lexoran.BM25()
    model.set_model(corpus, K1, B)
    retriever = bm25s.BM25(k1=K1, b=B, method="lucene", backend="numba")
    retriever.index(corpus, show_progress=False)

    def retrieve():
        return retriever.retrieve(queries, k=N, show_progress=False, n_threads=0, backend_selection="numba")

    retrieve()  # compiles
    out = {"corpus": name, "docs": info["docs"]}
    for method, call in (("get_topk", lambda: model.get_topk(queries, N)), ("search", lambda: model.search(queries, N, threads=1))):
        call()
        ratio, best = side_by_side(call, retrieve, ROUNDS)
        out[method] = {"ratio": ratio, "qps": len(queries) / best}
    return out


def markdown(results: list[dict], elapsed: float) -> str:
    lines = [
        "# Many documents a query",
        "",
        f"Top-{N:,} of the corpus's 1,000 queries as one batch; *×*: over bm25s-numba's retrieve, the median "
        f"of {ROUNDS} rounds in which both answer the batch in turn; *queries/s*: lexoran, best round. "
        "get_topk returns Python lists (2,000 objects a query), search and bm25s return arrays.",
        "",
        "| corpus | documents | get_topk queries/s | × bm25s-numba | search queries/s | × bm25s-numba |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    for r in results:
        lines.append(f"| {r['corpus']} | {r['docs']:,} | {r['get_topk']['qps']:,.0f} | {r['get_topk']['ratio']:.2f} "
                     f"| {r['search']['qps']:,.0f} | {r['search']['ratio']:.2f} |")
    lines += ["", f"Run took {elapsed:.0f} s."]
    return "\n".join(lines) + "\n"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpora", nargs="*", choices=CORPORA, default=["10k"] if quick_mode() else CORPORA)
    args = ap.parse_args()
    measure_and_publish(args.corpora, measure,
                        lambda name, r: f"{name}: top-{N:,} get_topk {r['get_topk']['ratio']:.2f}×, search "
                                        f"{r['search']['ratio']:.2f}× bm25s-numba",
                        markdown, "many_wanted.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
