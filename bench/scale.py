"""Scale check: a BM25 model on 1,000,000 synthetic Zipf documents of ~50 tokens.

    python bench/scale.py [--docs 1000000] [--vocab 200000] [--queries 1000]

Prints the build time, top-10 queries per second (one batch, one thread) and the peak
resident memory of the process (resource.getrusage), which includes the corpus's own
token lists. Meant to fit a 2-core, 24 GB machine. The committed figures come from

    python bench/scale.py --json bench/results/scale.json | tee bench/results/scale.txt
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpora  # noqa: E402


def peak_mb() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0  # Linux: KiB


def rss_mb() -> float:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=1_000_000)
    ap.add_argument("--vocab", type=int, default=200_000)
    ap.add_argument("--len-min", type=int, default=40)
    ap.add_argument("--len-max", type=int, default=60)
    ap.add_argument("--queries", type=int, default=1000)
    ap.add_argument("--json", help="also write the figures to this JSON file")
    args = ap.parse_args()

    import lexoran

    t0 = time.perf_counter()
    vocab, ids, offsets, qids, qoff, info = corpora.synthetic(
        args.docs, len_min=args.len_min, len_max=args.len_max, vocab_size=args.vocab, n_queries=args.queries)
    corpus = corpora.to_lists(vocab, ids, offsets)
    queries = corpora.to_lists(vocab, qids, qoff)
    distinct = int(len(set(qids.tolist())))
    del ids, offsets, qids, qoff
    gen_s = time.perf_counter() - t0
    rss_corpus = rss_mb()
    print(f"corpus: {info['docs']:,} docs, {info['tokens']:,} tokens, vocabulary {args.vocab:,} "
          f"(Zipf s={info['zipf_exponent']}), {args.queries} queries of {info['query_len'][0]}-"
          f"{info['query_len'][1]} tokens ({distinct} distinct query terms); generated in {gen_s:.1f} s, "
          f"RSS {rss_corpus:,.0f} MB", flush=True)

    m = lexoran.BM25()
    t0 = time.perf_counter()
    m.set_model(corpus, 1.5, 0.75)
    build_s = time.perf_counter() - t0
    rss_model = rss_mb()
    print(f"build: {build_s:.2f} s ({info['tokens'] / build_s / 1e6:.1f} M tokens/s); "
          f"RSS {rss_model:,.0f} MB (+{rss_model - rss_corpus:,.0f} MB over the corpus)", flush=True)

    m.get_topk(queries[:20], 10)  # warm-up
    # Best of three passes: a burst of load on a shared machine can spoil one.
    query_s = float("inf")
    for _ in range(3):
        t0 = time.perf_counter()
        scores, indices = m.get_topk(queries, 10)
        query_s = min(query_s, time.perf_counter() - t0)
    assert len(indices) == len(queries) and all(len(x) == 10 for x in indices)
    qps = len(queries) / query_s
    peak = peak_mb()
    print(f"queries: {len(queries)} top-10 in {query_s:.3f} s = {qps:,.0f} queries/s (one batch, one thread, best of 3)")
    print(f"peak RSS (getrusage): {peak:,.0f} MB (corpus token lists alone: {rss_corpus:,.0f} MB)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"corpus": info, "build_s": build_s, "qps": qps, "query_s": query_s, "peak_rss_mb": peak,
                       "rss_corpus_mb": rss_corpus, "rss_after_build_mb": rss_model}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
