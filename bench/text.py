"""From raw text: lexoran's index and queries from strings against bm25s, bm25-turbo and
rank-bm25, each with its own tokenizer, side by side.

    python bench/text.py                       # stdlib docstrings, 100k and 1M real-vocabulary documents
    python bench/text.py --quick               # stdlib docstrings and 20k documents (or LEXORAN_BENCH_QUICK=1)
    python bench/text.py --sizes stdlib,100k --tokenizer stand-in

For each corpus (text_corpora.py), three kinds of process:

- side by side, one process: every system builds its model from the list of strings in turn, the
  order rotating from round to round (best of the rounds, and the median over the rounds of each
  peer's time over lexoran's); then every system answers the 1,000 query strings with the top-10
  documents as strings, in rounds the same way. lexoran runs on one thread and on every core
  (`threads=`), the peers on one (the thread variables of systems.py); rank-bm25 only on corpora
  of at most 20k documents (it is pure Python); past 200k documents one build round, and the
  stemmed rows and the peers' memory processes are left out.
- every core, one more process: lexoran on every core against bm25-turbo with its thread pool
  on every core (the only peer with one), the same way.
- memory, a fresh process per system: the peak resident memory of the build over the resident
  memory before it (texts loaded): lexoran from text against lexoran from Python token lists (the
  same tokens, then set_model) and the peers.

`--tokenizer` picks lexoran's text path: `native` (lexoran.Tokenizer), `stand-in` (the tokenizer's
Python reference, then set_model on the lists) or `auto` (native when the module has it).
Writes bench/results/text.md (bench/results/quick/text.md in quick mode).
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import text_corpora  # noqa: E402
from memory import hwm_mb, release_free_memory, reset_peak, rss_mb  # noqa: E402
from report import publish, quick_mode, results_path  # noqa: E402
from systems import SINGLE_THREAD_ENV  # noqa: E402
from text_report import markdown, summary_lines  # noqa: E402
from text_systems import ALL_CORES, make, native_tokenizer_available  # noqa: E402

RANK_BM25_MAX_DOCS = 20_000
LARGE_DOCS = 200_000
# rank-bm25 scores every document in Python for each query: it answers the first 100 queries, and
# its times are scaled to the whole list.
QUERY_SUBSET = {"rank-bm25": 100}
WARMUP_DOCS = 2_000
WARMUP_QUERIES = 20


def rows(docs: int) -> tuple[list[str], list[str], list[str]]:
    """The build rows, query rows and memory rows of a corpus of `docs` documents. Past
    LARGE_DOCS the stemmed builds and the peers' memory processes are left out, to keep a whole
    run near ten minutes on two cores."""
    lexoran = ["lexoran-t1"] + ([f"lexoran-t{ALL_CORES}"] if ALL_CORES > 1 else [])
    peers = ["bm25s", "bm25-turbo"] + (["rank-bm25"] if docs <= RANK_BM25_MAX_DOCS else [])
    large = docs > LARGE_DOCS
    build = lexoran + peers + ([] if large else ["lexoran-stem-t1", "bm25s-stem"])
    query = lexoran + peers
    memory = [lexoran[-1], "lexoran-lists"] + ([] if large else peers)
    return build, query, memory


def build_rounds(docs: int, asked: int) -> int:
    """Builds of a few seconds are repeated more; past LARGE_DOCS one build each."""
    return asked if docs <= RANK_BM25_MAX_DOCS else min(asked, 2) if docs <= LARGE_DOCS else 1


# --- the workers -------------------------------------------------------------------------------

def rotated(names: list[str], r: int) -> list[str]:
    k = r % len(names)
    return names[k:] + names[:k]


def timed(call) -> tuple[float, float]:
    """Wall and CPU seconds of call()."""
    w, c = time.perf_counter(), time.process_time()
    call()
    return time.perf_counter() - w, time.process_time() - c


def rounds_summary(times: dict[str, list[tuple[float, float]]]) -> dict:
    """Per row: the wall seconds of every round (ratios are taken round by round), the best of them
    and the CPU seconds of that best run."""
    out = {}
    for name, runs in times.items():
        best = min(runs)
        out[name] = {"best_s": best[0], "cpu_s": best[1], "wall_s": [t[0] for t in runs],
                     "cpu_s_rounds": [t[1] for t in runs]}
    return out


def overlap(a: list[list[str]], b: list[list[str]]) -> float:
    """Mean share of a's top-10 documents that b returns too (as a multiset of strings)."""
    from collections import Counter
    shares = []
    for x, y in zip(a, b):
        if x:
            shares.append(sum((Counter(x) & Counter(y)).values()) / len(x))
    return sum(shares) / max(1, len(shares))


def side_by_side(data: str, build_rows: list[str], query_rows: list[str], build_rounds: int, query_rounds: int,
                 query_budget: float, native: bool) -> dict:
    texts, queries = text_corpora.load(data)
    systems = {name: make(name, native) for name in dict.fromkeys(build_rows + query_rows)}
    for s in systems.values():  # lazy imports and first-call costs, outside the timings
        s.build(texts[:WARMUP_DOCS])
        if s.name in query_rows:
            s.search(queries[:WARMUP_QUERIES])
        s.drop()
    gc.collect()

    builds: dict[str, list] = {name: [] for name in build_rows}
    for r in range(build_rounds):
        for name in rotated(build_rows, r):
            s = systems[name]
            s.drop()
            gc.collect()
            builds[name].append(timed(lambda s=s: s.build(texts)))
            if r + 1 < build_rounds or name not in query_rows:
                s.drop()
    out = {"build": rounds_summary(builds), "build_rounds": build_rounds, "base": build_rows[0]}
    gc.collect()

    answers = {name: systems[name].search(queries[:QUERY_SUBSET.get(name, len(queries))]) for name in query_rows}
    base = answers[query_rows[0]]
    out["same_answers_all_threads"] = all(answers[n] == base for n in query_rows if n.startswith("lexoran"))
    out["overlap"] = {n: overlap(base, answers[n]) for n in query_rows if not n.startswith("lexoran")}
    out["query_subset"] = {n: k for n, k in QUERY_SUBSET.items() if n in query_rows}
    del answers
    searches: dict[str, list] = {name: [] for name in query_rows}
    start = time.perf_counter()
    for r in range(query_rounds):
        for name in rotated(query_rows, r):
            part = queries[:QUERY_SUBSET.get(name, len(queries))]
            wall, cpu = timed(lambda s=systems[name]: s.search(part))
            scale = len(queries) / len(part)
            searches[name].append((wall * scale, cpu * scale))
        if time.perf_counter() - start > query_budget and r >= 1:
            break
    out["query"] = rounds_summary(searches)
    out["query_rounds"] = len(searches[query_rows[0]])
    out["queries"] = len(queries)
    return out


def memory(data: str, name: str, native: bool) -> dict:
    """Peak and kept resident memory of one build. The peak is the process's own high-water mark
    (VmHWM, reset just before the build): ru_maxrss would do, but Linux carries the parent's peak
    into it across the fork and exec that start this process."""
    s = make(name, native)
    texts, _queries = text_corpora.load(data)
    del _queries
    s.build(texts[:WARMUP_DOCS])  # imports and first-call allocations before the reading
    s.drop()
    release_free_memory()
    rss_before = rss_mb()
    reset = reset_peak()
    seconds, cpu = timed(lambda: s.build(texts))
    hwm = hwm_mb()
    release_free_memory()
    return {"peak_mb": hwm - rss_before, "kept_mb": rss_mb() - rss_before, "rss_before_mb": rss_before,
            "peak_reset": reset, "build_s": seconds, "cpu_s": cpu}


# --- the parent --------------------------------------------------------------------------------

def spawn(mode: list[str], timeout: float, every_core: bool = False) -> dict:
    """A worker with the peers on one thread, or with bm25-turbo's thread pool on every core."""
    env = dict(os.environ)
    env.update(SINGLE_THREAD_ENV)
    if every_core:
        del env["RAYON_NUM_THREADS"]
    fd, out_path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    try:
        proc = subprocess.run([sys.executable, os.path.abspath(__file__), *mode, "--result", out_path], env=env,
                              timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if proc.returncode != 0:
            return {"error": f"exit {proc.returncode}: " + " | ".join(proc.stdout.strip().splitlines()[-4:])}
        with open(out_path) as f:
            return json.load(f)
    except subprocess.TimeoutExpired:
        return {"error": f"timed out after {timeout:.0f} s"}
    finally:
        os.unlink(out_path)


def prepare(chosen: list[str], tmpdir: str) -> dict[str, tuple[str, dict]]:
    """Each corpus written once to a file the workers read."""
    made: dict = {}
    if "stdlib" in chosen:
        made["stdlib"] = text_corpora.stdlib_texts()
    real = [c for c in chosen if c in text_corpora.SIZES]
    if real:
        by_count = text_corpora.real_texts([text_corpora.SIZES[c] for c in real])
        for c in real:
            made[c] = by_count[text_corpora.SIZES[c]]
    files = {}
    for c in chosen:
        texts, queries, info = made.pop(c)
        info = text_corpora.describe(texts, queries, info)
        path = os.path.join(tmpdir, f"{c}.pickle")
        text_corpora.save(path, texts, queries, info)
        files[c] = (path, info)
    return files


def parent(args) -> int:
    quick = args.quick or quick_mode()
    if quick:
        os.environ["LEXORAN_BENCH_QUICK"] = "1"  # results_path() reads it
    chosen = args.sizes.split(",") if args.sizes else (["stdlib", "20k"] if quick else ["stdlib", "100k", "1M"])
    native = {"native": True, "stand-in": False, "auto": None}[args.tokenizer]
    if native is None:
        native = native_tokenizer_available()
    nat = ["--native"] if native else []
    report: dict = {"native": native, "all_cores": ALL_CORES, "corpora": {}, "started": time.strftime("%Y-%m-%d %H:%M")}
    start = time.perf_counter()
    with tempfile.TemporaryDirectory(prefix="lexoran-text-") as tmpdir:
        t0 = time.perf_counter()
        files = prepare(chosen, tmpdir)
        print(f"corpora prepared in {time.perf_counter() - t0:.0f} s", flush=True)
        for c in chosen:
            path, info = files[c]
            build_rows, query_rows, memory_rows = rows(info["docs"])
            print(f"== {c}: {info['docs']:,} texts, {info['characters'] / 1e6:,.1f} M characters", flush=True)
            entry: dict = {"info": info}
            common = ["--data", path, "--build-rounds", str(build_rounds(info["docs"], args.build_rounds)), "--query-rounds",
                      str(args.query_rounds), "--query-budget", str(args.query_budget), *nat]
            entry["side_by_side"] = spawn(["--side-by-side", "--build-rows", ",".join(build_rows),
                                           "--query-rows", ",".join(query_rows), *common], timeout=args.timeout)
            if ALL_CORES > 1:
                every = f"lexoran-t{ALL_CORES},bm25-turbo"
                entry["every_core"] = spawn(["--side-by-side", "--build-rows", every, "--query-rows", every, *common],
                                            timeout=args.timeout, every_core=True)
            entry["memory"] = {}
            if not args.no_memory:
                for name in memory_rows:
                    entry["memory"][name] = spawn(["--memory", name, "--data", path, *nat], timeout=args.timeout)
            report["corpora"][c] = entry
            for line in summary_lines(c, entry):
                print("   " + line, flush=True)
            os.unlink(path)
    report["seconds"] = time.perf_counter() - start
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    publish(markdown(report), args.out or results_path("text.md"))
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="stdlib docstrings and 20k documents")
    ap.add_argument("--sizes", help="comma list of corpora: stdlib, 20k, 100k, 1M")
    ap.add_argument("--tokenizer", choices=("auto", "native", "stand-in"), default="auto")
    ap.add_argument("--build-rounds", type=int, default=3,
                    help="build rounds up to 20k texts (at most 2 up to 200k, 1 beyond)")
    ap.add_argument("--query-rounds", type=int, default=5)
    ap.add_argument("--query-budget", type=float, default=30.0, help="seconds of query rounds, past the second")
    ap.add_argument("--no-memory", action="store_true", help="leave out the memory processes")
    ap.add_argument("--timeout", type=float, default=1200.0)
    ap.add_argument("--out", help="Markdown page (default bench/results/text.md)")
    ap.add_argument("--json", help="also write the run's figures to this JSON file")
    # internal: the workers
    ap.add_argument("--side-by-side", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--memory", help=argparse.SUPPRESS)
    ap.add_argument("--data", help=argparse.SUPPRESS)
    ap.add_argument("--build-rows", help=argparse.SUPPRESS)
    ap.add_argument("--query-rows", help=argparse.SUPPRESS)
    ap.add_argument("--native", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--result", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.side_by_side:
        res = side_by_side(args.data, args.build_rows.split(","), args.query_rows.split(","), args.build_rounds,
                           args.query_rounds, args.query_budget, args.native)
    elif args.memory:
        res = memory(args.data, args.memory, args.native)
    else:
        return parent(args)
    with open(args.result, "w") as f:
        json.dump(res, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
