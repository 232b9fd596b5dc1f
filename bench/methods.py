"""Each top-n method forced on every query, against the cost model's own pick: which method the
model picks, which one is fastest, and what the pick costs over the fastest.

    python bench/methods.py                                  # every corpus below, n = 10 and 1,000
    python bench/methods.py --corpora 100k real-100k --queries 100 --ns 10

lexoran's hidden `_get_topk_by(queries, n, method)` answers by one forced method ("walk", "sweep",
"quantized", "full_array", "listed") or by the cost model ("automatic"), and names the method
that answered each query (a forced pruning that cannot prove its answer falls back to an
exhaustive one, shown as e.g. "walk>full_array"). For each corpus, in a process of its own, a
seeded sample of its queries is answered one query a call, one thread, every method in turn (the
order rotates from query to query), each the best of 3 runs (a run repeats a short call until it
lasts about 2 ms, so that microseconds are not timed by the clock's noise).

Corpora: the synthetic Zipf ones of run.py (10k, 100k, 1M documents), the standard library's
docstrings (stdlib), the installed packages' docstrings (packages), and the real-vocabulary
ones of realistic.py (real-100k, real-1M; any real-<documents>; preal-<documents> for those drawn
from the packages' vocabulary). Queries are bucketed by shape: tokens the model knows, and postings per
document (the postings of their lists over the document count, what the full-array choice
reads). Per bucket: the pick and the fastest method (the most frequent two, with shares), the
share of queries whose pick is within 10 % of the fastest, and pick/fastest: median, p90 and
the ratio of the summed times. Then the constants of src/core/retrieval/RetrievalCosts.hpp that
these timings test: kFullArrayDocumentsPerPosting and kPruningFromDocuments by the value that
minimises the summed time, the pruning constants by the queries they send the wrong way.

Every method's answer is checked against the automatic one (same indices, same scores).
Writes bench/results/methods.md (bench/results/quick/ with LEXORAN_BENCH_QUICK=1, which also
makes 10k and stdlib with 60 queries the default) and, with --json, every query's timings.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from realistic import best_of, percentile  # noqa: E402
from report import publish, quick_mode, results_path  # noqa: E402
from systems import B, K1, SINGLE_THREAD_ENV  # noqa: E402

os.environ.update(SINGLE_THREAD_ENV)

CORPORA = ["10k", "100k", "1M", "stdlib", "packages", "real-100k", "real-1M", "preal-1M"]
FORCED = ["walk", "sweep", "quantized", "full_array", "listed"]
PRUNED = ("walk", "sweep", "quantized")
EXHAUSTIVE = ("full_array", "listed")
RUNS = 3
RUN_SECONDS = 0.002  # a run repeats a short call until it lasts about this long: one call of a few
                     # microseconds is timed by the clock's and the scheduler's noise
SAMPLE_SEED = 20240612
NEAR_BEST = 1.10   # a pick within this factor of the fastest is as good as it, on a noisy machine
WRONG_WAY = 1.25   # a decision is counted wrong when the other side was this much faster

# RetrievalCosts.hpp's values, to compare with the suggested ones (kept by hand: the script reads
# timings, not the header).
FULL_ARRAY_DOCUMENTS_PER_POSTING = 16
PRUNING_FROM_DOCUMENTS = 1 << 15

TOKEN_BUCKETS = [(1, 2), (3, 4), (5, 6), (7, 8), (9, 10**9)]
DENSITY_BUCKETS = [(0.0, 0.05, "< 0.05"), (0.05, 0.5, "0.05-0.5"), (0.5, 2.0, "0.5-2"), (2.0, float("inf"), ">= 2")]


# --- measuring (child process) ----------------------------------------------------------------

def corpus_arrays(name: str):
    """The corpus called `name` as corpora.py's arrays: (vocab, ids, offsets, query ids, query
    offsets, info)."""
    import corpora

    if name == "stdlib":
        return corpora.stdlib()
    if name == "packages":
        return corpora.packages()
    if name.startswith("preal-"):
        return corpora.realistic(parse_size(name[len("preal-"):]), source="packages")
    if name.startswith("real-"):
        return corpora.realistic(parse_size(name[len("real-"):]))
    return corpora.synthetic(parse_size(name))


def parse_size(text: str) -> int:
    scale = {"k": 1_000, "M": 1_000_000}.get(text[-1:], 1)
    return int(text[:-1] if scale != 1 else text) * scale


def load(name: str):
    import corpora

    vocab, ids, offsets, qids, qoffsets, info = corpus_arrays(name)
    return corpora.to_lists(vocab, ids, offsets), corpora.to_lists(vocab, qids, qoffsets), info


def calls_per_run(call) -> int:
    once = best_of(2, call)
    return max(1, min(100, int(RUN_SECONDS / max(once, 1e-7))))


def same_answer(a, b) -> bool:
    # By repr, which tells -0.0 from 0.0: every method promises the same bits, not just equal floats.
    return repr(a[:2]) == repr(b[:2])


def measure(name: str, n_queries: int, ns: list[int]) -> dict:
    import numpy as np

    import lexoran

    corpus, queries, info = load(name)
    model = lexoran.BM25()
    model.set_model(corpus, K1, B)
    del corpus
    if not hasattr(model, "_get_topk_by"):
        raise SystemExit("this lexoran has no _get_topk_by: methods.py needs a build that can force a method")
    docs = model.doc_n
    df = model.df
    rng = np.random.default_rng(SAMPLE_SEED)
    chosen = sorted(rng.choice(len(queries), size=min(n_queries, len(queries)), replace=False).tolist())
    sample = [queries[i] for i in chosen]
    methods = ["automatic"] + FORCED
    rows = []
    for n in ns:
        for k, query in enumerate(sample):
            known = [t for t in query if t in df]
            if not known:
                continue
            listed = int(sum(df[t] for t in known))
            order = methods[k % len(methods):] + methods[:k % len(methods)]
            seconds, answered, answers = {}, {}, {}
            repeats = calls_per_run(lambda: model._get_topk_by([query], n, "automatic"))
            for method in order:
                def call(method=method):
                    for _ in range(repeats):
                        answers[method] = model._get_topk_by([query], n, method)
                seconds[method] = best_of(RUNS, call) / repeats
                used = answers[method][2][0]
                answered[method] = used if method in ("automatic", used) else f"{method}>{used}"
            reference = answers["automatic"]
            disagree = [m for m in FORCED if not same_answer(answers[m], reference)]
            rows.append({"n": n, "query": chosen[k], "tokens": len(known), "listed": listed,
                         "seconds": seconds, "answered": answered, "disagree": disagree})
    return {"corpus": name, "docs": docs, "info": info, "rows": rows}


def run_child(name: str, n_queries: int, ns: list[int]) -> dict:
    cmd = [sys.executable, __file__, "--child", name, "--queries", str(n_queries), "--ns", *map(str, ns)]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{name}: exit {done.returncode}\n{done.stderr.strip()[-2000:]}")
    return json.loads(done.stdout.strip().splitlines()[-1])


# --- reading the timings ------------------------------------------------------------------------

def fastest_forced(row: dict) -> str:
    return min(FORCED, key=lambda m: row["seconds"][m])


def pick_over_fastest(row: dict) -> float:
    return row["seconds"]["automatic"] / row["seconds"][fastest_forced(row)]


def token_bucket(row: dict) -> str:
    for low, high in TOKEN_BUCKETS:
        if low <= row["tokens"] <= high:
            return f"{low}-{high}" if high < 10**9 else f"{low}+"
    return "?"


def density(row: dict, docs: int) -> float:
    return row["listed"] / docs


def density_bucket(row: dict, docs: int) -> str:
    d = density(row, docs)
    for low, high, label in DENSITY_BUCKETS:
        if low <= d < high:
            return label
    return "?"


def shares(labels: list[str], top: int = 2) -> str:
    counts = Counter(labels).most_common(top)
    return ", ".join(f"{label} {count * 100 // len(labels)} %" for label, count in counts)


def summary_cells(rows: list[dict]) -> list[str]:
    ratios = [pick_over_fastest(r) for r in rows]
    auto_total = sum(r["seconds"]["automatic"] for r in rows)
    best_total = sum(r["seconds"][fastest_forced(r)] for r in rows)
    near = sum(x <= NEAR_BEST for x in ratios) * 100 // len(ratios)
    return [str(len(rows)), shares([r["answered"]["automatic"] for r in rows]),
            shares([r["answered"][fastest_forced(r)] for r in rows]), f"{near} %", f"{percentile(ratios, 50):.2f}",
            f"{percentile(ratios, 90):.2f}", f"{auto_total / best_total:.2f}"]


HEADER = ("| {} | queries | pick | fastest | within 10 % | pick/fastest median | p90 | summed |\n"
          "|---|---:|---|---|---:|---:|---:|---:|")


def bucket_table(rows: list[dict], docs: int) -> list[str]:
    lines = [HEADER.format("tokens / postings per document")]
    groups: dict[tuple[int, int], list[dict]] = {}
    for r in rows:
        t = next(i for i, (lo, hi) in enumerate(TOKEN_BUCKETS) if lo <= r["tokens"] <= hi)
        d = next(i for i, (lo, hi, _) in enumerate(DENSITY_BUCKETS) if lo <= density(r, docs) < hi)
        groups.setdefault((t, d), []).append(r)
    for key in sorted(groups):
        label = f"{token_bucket(groups[key][0])} / {density_bucket(groups[key][0], docs)}"
        lines.append("| " + " | ".join([label] + summary_cells(groups[key])) + " |")
    lines.append("| " + " | ".join(["**all**"] + summary_cells(rows)) + " |")
    return lines


DOCUMENTS_PER_POSTING_CANDIDATES = [2 ** k for k in range(11)]


def full_array_totals(rows: list[dict], docs: int) -> dict[int, float]:
    """Summed time of the exhaustive methods when each query takes the full array where
    listed * D >= documents (the model's rule) and the listed scores elsewhere, for each D."""
    return {d: sum(r["seconds"]["full_array"] if r["listed"] * d >= docs else r["seconds"]["listed"] for r in rows)
            for d in DOCUMENTS_PER_POSTING_CANDIDATES}


def full_array_row(label: str, totals: dict[int, float]) -> str:
    now = FULL_ARRAY_DOCUMENTS_PER_POSTING
    best = min(totals, key=lambda d: (totals[d], d != now))  # the current value wins a tie
    near = [d for d in totals if totals[d] <= totals[best] * 1.02]
    return f"| {label} | {now} | {best} | {min(near)}-{max(near)} | {totals[now] / totals[best]:.2f} |"


def full_array_suggestion(results: list[dict], n: int) -> list[str]:
    lines = []
    overall = dict.fromkeys(DOCUMENTS_PER_POSTING_CANDIDATES, 0.0)
    for res in results:
        totals = full_array_totals([r for r in res["rows"] if r["n"] == n], res["docs"])
        for d, t in totals.items():
            overall[d] += t
        lines.append(full_array_row(res["corpus"], totals))
    lines.append(full_array_row("**all**", overall))
    return lines


def pruning_rows(results: list[dict], n: int) -> list[str]:
    """Per corpus: how often the best pruned reading beats the best exhaustive method, and the
    summed time of answering every query by the better of each side."""
    lines = []
    for res in sorted(results, key=lambda r: r["docs"]):
        rows = [r for r in res["rows"] if r["n"] == n]
        pruned = [min(r["seconds"][m] for m in PRUNED) for r in rows]
        exhaustive = [min(r["seconds"][m] for m in EXHAUSTIVE) for r in rows]
        wins = sum(p * WRONG_WAY < e for p, e in zip(pruned, exhaustive)) * 100 // len(rows)
        ratio = sum(exhaustive) / sum(min(p, e) for p, e in zip(pruned, exhaustive))
        alone = min(sum(r["seconds"][m] for r in rows) for m in PRUNED) / sum(exhaustive)
        side = "prunes" if res["docs"] >= PRUNING_FROM_DOCUMENTS else "never prunes"
        lines.append(f"| {res['corpus']} | {res['docs']:,} | {side} | {wins} % | {ratio:.2f} | {alone:.2f} |")
    return lines


def pruning_from_suggestion(results: list[dict], n: int) -> str:
    """Between which corpus sizes of the run pruning starts to pay: from the smallest corpus on
    which, chosen right, it saves 5 % or more, as on every larger one."""
    paying = {}
    for res in results:
        rows = [r for r in res["rows"] if r["n"] == n]
        exhaustive = sum(min(r["seconds"][m] for m in EXHAUSTIVE) for r in rows)
        either = sum(min(r["seconds"][m] for m in FORCED) for r in rows)
        paying[res["docs"]] = paying.get(res["docs"], True) and exhaustive >= either * 1.05
    sizes = sorted(paying)
    first = next((i for i in range(len(sizes)) if all(paying[d] for d in sizes[i:])), None)
    if first is None:
        return "Suggested: pruning saves less than 5 % on the largest corpus of this run."
    where = (f"above {sizes[first - 1]:,} and at most {sizes[first]:,}" if first > 0
             else f"at most {sizes[first]:,} (the run has no smaller corpus)")
    return (f"Suggested: pruning, chosen right, saves 5 % or more on every corpus from {sizes[first]:,} documents "
            f"on, so the constant belongs {where} (now {PRUNING_FROM_DOCUMENTS:,}).")


def wrong_way_rows(results: list[dict], n: int) -> list[str]:
    """The decisions of the pruning constants, counted where they went the wrong way."""
    decisions = [
        ("stays exhaustive, a pruned reading faster", "kPruningPrice, kLookup, kSweepRiskPercent (lower)",
         lambda r, a: a in EXHAUSTIVE, PRUNED),
        ("prunes (or tries to), exhaustive faster", "kPruningPrice, kLookup (higher)",
         # An exhaustive answer that took longer than its method forced paid for an attempt first.
         lambda r, a: a in PRUNED or r["seconds"]["automatic"] > r["seconds"][a] * WRONG_WAY, EXHAUSTIVE),
        ("walks, another reading faster", "kWalkTermsPerStep, kLookedUpPerWanted",
         lambda r, a: a == "walk", ("sweep", "quantized")),
        ("sweeps, another reading faster", "kSweepRiskPercent",
         lambda r, a: a == "sweep", ("walk", "quantized")),
        ("quantized, another reading faster", "kQuantizedPreference, kLeveledDocumentsPerStep",
         lambda r, a: a == "quantized", ("walk", "sweep")),
    ]
    rows = [r for res in results if res["docs"] >= PRUNING_FROM_DOCUMENTS for r in res["rows"] if r["n"] == n]
    if not rows:
        return []
    total = sum(r["seconds"]["automatic"] for r in rows)
    lines = []
    for label, constants, taken, others in decisions:
        wrong = [r for r in rows if taken(r, r["answered"]["automatic"])
                 and min(r["seconds"][m] for m in others) * WRONG_WAY < r["seconds"]["automatic"]]
        lost = sum(r["seconds"]["automatic"] - min(r["seconds"][m] for m in others) for r in wrong)
        lines.append(f"| {label} | {constants} | {len(wrong)} of {len(rows)} | {lost / total * 100:.1f} % |")
    return lines


def markdown(results: list[dict], ns: list[int], elapsed: float) -> str:
    from environment import git_rev, machine, versions

    v, m = versions(), machine()
    lines = [
        "# Top-n methods forced, against the cost model's pick",
        "",
        f"Machine: {m['cpu']}, {m['cores']} cores; Python {v['python']}; lexoran {v['lexoran']} at {git_rev()}. "
        f"BM25 k1 = {K1}, b = {B}; one query a call, one thread, best of {RUNS} runs per method (a run repeats a call until it lasts about {RUN_SECONDS * 1e3:.0f} ms). *pick*: the method "
        "the cost model answered with (automatic); *fastest*: the fastest forced method (a forced pruning that "
        "gave up is named with its fallback, e.g. walk>full_array); *within 10 %*: share of queries whose pick "
        "took at most 1.1 times the fastest; *pick/fastest*: the pick's time over the fastest, median and p90 "
        "over the queries, and *summed*: all the pick's times over all the fastest's.",
        "",
    ]
    disagreements = [(res["corpus"], r["n"], r["query"], r["disagree"]) for res in results for r in res["rows"]
                     if r["disagree"]]
    if disagreements:
        lines += ["**Answers differ** (corpus, n, query, methods): " + "; ".join(map(str, disagreements)), ""]
    for n in ns:
        lines += [f"## top-{n:,}", ""]
        for res in results:
            rows = [r for r in res["rows"] if r["n"] == n]
            lines += [f"### {res['corpus']} ({res['docs']:,} documents)", "", *bucket_table(rows, res["docs"]), ""]
        everything = [r for res in results for r in res["rows"] if r["n"] == n]
        lines += ["### every corpus", "", HEADER.format("corpus"),
                  *("| " + " | ".join([res["corpus"]] + summary_cells([r for r in res["rows"] if r["n"] == n]))
                    + " |" for res in results),
                  "| " + " | ".join(["**all**"] + summary_cells(everything)) + " |", ""]
        lines += [
            f"### constants (top-{n:,})", "",
            "kFullArrayDocumentsPerPosting: the full array is taken when listed postings times it reach the "
            "document count. *suggested*: the power of two that minimises the summed time of the two exhaustive "
            "methods, each query answered by the one the value picks; *within 2 %*: the values whose sum is "
            "within 2 % of that; *now / suggested*: the summed time at the current value over the least.", "",
            "| corpus | now | suggested | within 2 % | now / suggested |", "|---|---:|---:|---|---:|",
            *full_array_suggestion(results, n), "",
            f"kPruningFromDocuments ({PRUNING_FROM_DOCUMENTS:,}): *pruned faster*: share of queries whose "
            f"best pruned reading is {WRONG_WAY} times faster than the best exhaustive method; *gain*: the "
            "summed best exhaustive times over the summed better of the two sides (what pruning would save "
            "if it were always chosen right); *one reading alone*: the summed time of the best pruned reading "
            "forced on every query over the summed best exhaustive times (above 1: pruning pays only where a "
            "query is chosen for it).", "",
            "| corpus | documents | now | pruned faster | gain | one reading alone |", "|---|---:|---|---:|---:|---:|",
            *pruning_rows(results, n), "", pruning_from_suggestion(results, n), "",
        ]
        wrong = wrong_way_rows(results, n)
        if wrong:
            lines += [f"The pruning constants, on the corpora that prune: queries where the pick went one way and "
                      f"the other was {WRONG_WAY} times faster, and the time that lost as a share of the pick's "
                      "summed time (the constants to move, and which way).", "",
                      "| decision | constants | queries | time lost |", "|---|---|---:|---:|", *wrong, ""]
    lines += [f"Run took {elapsed:.0f} s.", ""]
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpora", nargs="*", default=["10k", "stdlib"] if quick_mode() else CORPORA,
                    help="10k, 100k, 1M, stdlib or real-<documents>")
    ap.add_argument("--queries", type=int, default=60 if quick_mode() else 200, help="queries sampled per corpus")
    ap.add_argument("--ns", type=int, nargs="*", default=[10, 1000])
    ap.add_argument("--json", help="also write every query's timings here")
    ap.add_argument("--from-json", help="no measuring: the page of the timings of an earlier --json")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        print(json.dumps(measure(args.child, args.queries, args.ns)))
        return 0
    import time

    start = time.perf_counter()
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
        ns = sorted({r["n"] for res in results for r in res["rows"]})
        publish(markdown(results, ns, 0.0), results_path("methods.md"))
        return 0
    results = []
    for name in args.corpora:
        res = run_child(name, args.queries, args.ns)
        for n in args.ns:
            cells = summary_cells([r for r in res["rows"] if r["n"] == n])
            print(f"{name} top-{n}: pick {cells[1]}; fastest {cells[2]}; within 10 % {cells[3]}; "
                  f"pick/fastest median {cells[4]}, p90 {cells[5]}, summed {cells[6]}", flush=True)
        results.append(res)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f)
    publish(markdown(results, args.ns, time.perf_counter() - start), results_path("methods.md"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
