"""Before and after: two builds of lexoran answering the same top-10 and top-1,000 queries, pair by
pair, one thread each.

    python bench/ab.py --base /work/venv-base/bin/python --new .venv/bin/python
    python bench/ab.py --base-path /tmp/old/build --new-path build/dev       # one interpreter
    python bench/ab.py --base /work/venv-base/bin/python --new /work/venv-base/bin/python   # noise floor

Each side is an interpreter (--base/--new, default this one) with an optional PYTHONPATH
(--base-path/--new-path) that decides which lexoran it imports. For each corpus the parent writes
the corpus and its queries to a file once; then one worker process per side reads it and builds
its BM25 model (k1 = 1.5, b = 0.75), one after the other. Then, query by query and for each n,
both workers answer the same query in turn, the order alternating, each by get_topk([query], n):
the best of 3 runs, a run repeating the call until it lasts about 2 ms (the same count on both
sides). The two timings of a pair are a few milliseconds apart, so a burst of load on the shared
machine moves both alike.

Per corpus and n: *speed-up* = base time / new time per query (above 1: the new build is
faster), its median, p10 and p90 over the queries, and base's summed time over new's. Every
answer is compared (indices and scores, bit for bit) and differing queries are counted. Run it
with the same build on both sides to see the noise floor.

Corpora as in methods.py: 10k, 100k, 1M (synthetic Zipf), stdlib (the docstrings) and
real-<documents> (realistic.py's). Writes bench/results/ab.md (bench/results/quick/ with
LEXORAN_BENCH_QUICK=1, which also makes 10k and stdlib with 100 queries the default).
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

CORPORA = ["10k", "100k", "1M", "stdlib", "real-100k", "real-1M"]
NS = [10, 1000]
RUNS = 3
RUN_SECONDS = 0.002
SAMPLE_SEED = 20240613


# --- the worker: one build of lexoran, driven through its standard input -------------------------

def worker() -> int:
    """Reads one JSON request a line, answers one JSON line. Requests: load (the corpus file),
    time (one query, n, calls per run)."""
    from systems import B, K1, SINGLE_THREAD_ENV

    os.environ.update(SINGLE_THREAD_ENV)
    import corpora
    import lexoran

    model = queries = None
    for line in sys.stdin:
        request = json.loads(line)
        if request["op"] == "load":
            corpus, queries = corpora.load_lists(request["path"])
            model = lexoran.BM25()
            start = time.perf_counter()
            model.set_model(corpus, K1, B)
            reply = {"docs": model.doc_n, "build_s": time.perf_counter() - start, "module": lexoran.__file__}
            del corpus
        else:
            query, n, repeats = [queries[request["query"]]], request["n"], request["repeats"]
            answer = model.get_topk(query, n)
            best = float("inf")
            for _ in range(RUNS):
                start = time.perf_counter()
                for _ in range(repeats):
                    model.get_topk(query, n)
                best = min(best, time.perf_counter() - start)
            reply = {"seconds": best / repeats, "answer": hashlib.sha1(repr(answer).encode()).hexdigest()}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()
    return 0


class Side:
    def __init__(self, label: str, python: str, path: str | None):
        from systems import SINGLE_THREAD_ENV

        env = dict(os.environ)
        env.update(SINGLE_THREAD_ENV)
        env.pop("PYTHONPATH", None)
        if path:
            env["PYTHONPATH"] = os.path.abspath(path)
        self.label = label
        self.proc = subprocess.Popen([python, os.path.abspath(__file__), "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)

    def ask(self, **request) -> dict:
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise SystemExit(f"the {self.label} worker stopped (exit {self.proc.wait()})")
        return json.loads(line)

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait()


# --- the parent -------------------------------------------------------------------------------

def write_corpus(name: str, directory: str) -> tuple[str, int]:
    import corpora
    from methods import corpus_arrays

    vocab, ids, offsets, qids, qoffsets, _info = corpus_arrays(name)
    path = os.path.join(directory, f"{name}.npz")
    corpora.save_npz(path, vocab, ids, offsets, qids, qoffsets)
    return path, len(qoffsets) - 1


def compare(name: str, args, directory: str) -> dict:
    import numpy as np

    from realistic import percentile

    path, n_queries = write_corpus(name, directory)
    sides = [Side("base", args.base, args.base_path), Side("new", args.new, args.new_path)]
    try:
        loaded = [side.ask(op="load", path=path) for side in sides]
        rng = np.random.default_rng(SAMPLE_SEED)
        chosen = sorted(rng.choice(n_queries, size=min(args.queries, n_queries), replace=False).tolist())
        out = {"corpus": name, "docs": loaded[0]["docs"], "build_s": [x["build_s"] for x in loaded],
               "modules": [x["module"] for x in loaded], "by_n": {}}
        step = 0
        for n in args.ns:
            if n > loaded[0]["docs"]:
                continue
            times, differ = [], 0
            for q in chosen:
                order = sides if step % 2 == 0 else sides[::-1]
                step += 1
                once = order[0].ask(op="time", query=q, n=n, repeats=1)["seconds"]
                repeats = max(1, min(100, int(RUN_SECONDS / max(once, 1e-7))))
                replies = {side.label: side.ask(op="time", query=q, n=n, repeats=repeats) for side in order}
                times.append((replies["base"]["seconds"], replies["new"]["seconds"]))
                differ += replies["base"]["answer"] != replies["new"]["answer"]
            speedups = [b / a for b, a in times]
            out["by_n"][n] = {
                "queries": len(times), "differ": differ, "median": percentile(speedups, 50),
                "p10": percentile(speedups, 10), "p90": percentile(speedups, 90),
                "summed": sum(b for b, _ in times) / sum(a for _, a in times),
                "base_ms_median": percentile([b for b, _ in times], 50) * 1e3,
                "new_ms_median": percentile([a for _, a in times], 50) * 1e3,
            }
        return out
    finally:
        for side in sides:
            side.close()


def markdown(results: list[dict], args, elapsed: float) -> str:
    from environment import git_rev, machine

    m = machine()
    lines = [
        "# Before and after: get_topk of two builds, query by query",
        "",
        f"Machine: {m['cpu']}, {m['cores']} cores; bench at {git_rev()}. base: `{args.base}`"
        f"{f' with PYTHONPATH {args.base_path}' if args.base_path else ''}; new: `{args.new}`"
        f"{f' with PYTHONPATH {args.new_path}' if args.new_path else ''}. BM25 k1 = 1.5, b = 0.75; one query a "
        f"call, one thread; each query answered by both builds in turn (order alternating), best of {RUNS} runs "
        f"of about {RUN_SECONDS * 1e3:.0f} ms each. *speed-up*: base time / new time per query (above 1: new is "
        "faster): median, p10 and p90 over the queries; *summed*: base's summed time over new's; *differ*: "
        "queries whose answers (indices and scores) are not identical.",
        "",
        "Modules: " + "; ".join(sorted({f"`{mod}`" for r in results for mod in r["modules"]})),
        "",
        "| corpus | documents | n | queries | base ms (median) | new ms (median) | speed-up median | p10 | p90 "
        "| summed | differ |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in results:
        for n, x in r["by_n"].items():
            lines.append(f"| {r['corpus']} | {r['docs']:,} | {n:,} | {x['queries']} | {x['base_ms_median']:.3f} | "
                         f"{x['new_ms_median']:.3f} | {x['median']:.3f} | {x['p10']:.3f} | {x['p90']:.3f} | "
                         f"{x['summed']:.3f} | {x['differ']} |")
    lines += ["", f"Run took {elapsed:.0f} s.", ""]
    return "\n".join(lines)


def main() -> int:
    if sys.argv[1:] == ["--worker"]:
        return worker()
    from report import publish, quick_mode, results_path

    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", default=sys.executable, help="the interpreter of the build before")
    ap.add_argument("--new", default=sys.executable, help="the interpreter of the build after")
    ap.add_argument("--base-path", help="PYTHONPATH for the base side (a folder holding lexoran*.so)")
    ap.add_argument("--new-path", help="PYTHONPATH for the new side")
    ap.add_argument("--corpora", nargs="*", default=["10k", "stdlib"] if quick_mode() else CORPORA,
                    help="10k, 100k, 1M, stdlib or real-<documents>")
    ap.add_argument("--queries", type=int, default=100 if quick_mode() else 300, help="queries sampled per corpus")
    ap.add_argument("--ns", type=int, nargs="*", default=NS)
    ap.add_argument("--out", help="where to write the Markdown page (default bench/results/ab.md)")
    args = ap.parse_args()
    start = time.perf_counter()
    results = []
    with tempfile.TemporaryDirectory() as directory:
        for name in args.corpora:
            r = compare(name, args, directory)
            results.append(r)
            for n, x in r["by_n"].items():
                print(f"{name} top-{n}: speed-up median {x['median']:.3f}, p10 {x['p10']:.3f}, p90 {x['p90']:.3f}, "
                      f"summed {x['summed']:.3f}; {x['differ']} of {x['queries']} answers differ", flush=True)
    publish(markdown(results, args, time.perf_counter() - start), args.out or results_path("ab.md"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
