"""Side-by-side benchmark of lexoran against rank-bm25, bm25s (numpy and numba) and tantivy.

    python bench/run.py            # full run: Zipf 10k, 100k, 1M documents + stdlib docstrings
    python bench/run.py --quick    # smoke run: Zipf 10k only (also LEXORAN_BENCH_QUICK=1)

Every (corpus, system) pair runs in a fresh subprocess: it builds the corpus's token
lists, records its resident memory, builds the model, records the memory again, then
times top-10 retrieval. All systems get the same token lists and the same queries and
run on one thread. Then lexoran alone on 100k and 1M documents (threads.py): its batch search
on two threads against one, and two Python threads querying at once against one after the other.
Results go to bench/results/ (JSON, Markdown, PNG chart).
"""

# This file drives the run and writes the results; the jobs live beside it: corpora.py (the
# corpora), systems.py (the systems under test), measure.py and memory.py (one system alone:
# build, memory, queries), paired.py (all systems side by side), crosscheck.py (answers compared
# between systems), report.py and chart.py (ratios, targets, results.md, ratios.png),
# environment.py (machine, versions, commit).

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpora  # noqa: E402
from chart import chart  # noqa: E402
from crosscheck import crosscheck  # noqa: E402
from environment import git_rev, machine, versions  # noqa: E402
from measure import measure  # noqa: E402
from paired import paired  # noqa: E402
from report import compute_ratios, fmt, markdown, method_notes, print_summary, thread_lines  # noqa: E402
from systems import SINGLE_THREAD_ENV, SYSTEMS  # noqa: E402
from threads import threads_bench  # noqa: E402


def spawn(mode_args: list[str], timeout: float) -> dict:
    env = dict(os.environ)
    env.update(SINGLE_THREAD_ENV)
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as tmp:
        out_path = tmp.name
    cmd = [sys.executable, os.path.abspath(__file__), *mode_args, "--result", out_path]
    t0 = time.perf_counter()
    try:
        proc = subprocess.run(cmd, env=env, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)
        wall = time.perf_counter() - t0
        if proc.returncode != 0:
            tail = "\n".join(proc.stdout.strip().splitlines()[-6:])
            return {"error": f"exit {proc.returncode}: {tail}", "wall_s": wall}
        with open(out_path) as f:
            res = json.load(f)
        res["wall_s"] = wall
        return res
    except subprocess.TimeoutExpired:
        return {"error": f"timed out after {timeout:.0f} s"}
    finally:
        try:
            os.unlink(out_path)
        except OSError:
            pass


SIZES = {"10k": 10_000, "100k": 100_000, "1M": 1_000_000}


def prepare(ds: str, tmpdir: str) -> tuple[str, dict]:
    """Write the corpus and its queries to a file the workers read; return its path and description."""
    if ds == "stdlib":
        vocab, ids, off, qids, qoff, info = corpora.stdlib()
    elif ds == "packages":
        vocab, ids, off, qids, qoff, info = corpora.packages()
    else:
        vocab, ids, off, qids, qoff, info = corpora.synthetic(SIZES[ds])
    data = os.path.join(tmpdir, f"{ds}.npz")
    corpora.save_npz(data, vocab, ids, off, qids, qoff)
    info["distinct_terms"] = int(len(set(ids.tolist()))) if len(ids) < 10_000_000 else None
    return data, info


def measure_each(ds: str, data: str, info: dict, systems: list[str], args, report: dict) -> dict:
    """Every system alone in a fresh process; rank-bm25 is left out where it would take too long."""
    per: dict = {}
    for s in systems:
        if s == "rank-bm25" and ds == "1M":
            per[s] = {"skipped": "skipped: pure Python, too slow at 1M documents"}
            print(f"   {s:12s} skipped (pure Python at 1M)", flush=True)
            continue
        if s == "rank-bm25" and ds == "100k":
            prev = report["results"].get("10k", {}).get(s, {})
            if prev.get("build_s") and prev["build_s"] * 12 > args.slow_limit:
                per[s] = {"skipped": f"skipped: build estimated over {args.slow_limit:.0f} s"}
                print(f"   {s:12s} skipped (estimated build too slow)", flush=True)
                continue
        repeat = args.build_repeat if info["docs"] <= 20_000 else 0.0
        res = spawn(["--worker", "--system", s, "--data", data, "--query-budget", str(args.query_budget),
                     "--build-repeat", str(repeat)], timeout=args.timeout)
        per[s] = res
        if "error" in res:
            print(f"   {s:12s} ERROR {res['error']}", flush=True)
        else:
            print(f"   {s:12s} build {res['build_s']:8.3f} s  qps {res['qps']:12,.1f} "
                  f"({res['queries_timed']} q)  peak {fmt(res['build_peak_mb'], '8.1f')} MB  "
                  f"kept {res['kept_mb']:8.1f} MB  [{res['wall_s']:.0f} s]", flush=True)
    return per


def measure_side_by_side(data: str, together: list[str], args) -> dict:
    side = spawn(["--paired", "--systems", ",".join(together), "--data", data,
                  "--query-budget", str(args.paired_budget)], timeout=args.timeout)
    if "error" in side:
        print(f"   side by side ERROR {side['error']}", flush=True)
    else:
        print(f"   side by side: {side['rounds']} rounds, slices {side['slice_queries']}; "
              "QPS x " + ", ".join(f"{k} {v:,.2f}" for k, v in side["qps_ratio"].items())
              + f"  [{side['wall_s']:.0f} s]", flush=True)
    return side


# Corpora on which lexoran's threads are measured (threads.py); the quick run uses its one corpus.
THREAD_SIZES = ("100k", "1M")


def measure_threads(ds: str, data: str, args) -> dict:
    res = spawn(["--threads-bench", "--data", data, "--query-budget", str(args.threads_budget)], timeout=args.timeout)
    for line in thread_lines({ds: res}):
        print("   " + line, flush=True)
    return res


def write_results(report: dict, out_dir: str) -> None:
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(report, f, indent=1, default=str)
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write(markdown(report))
    try:
        chart(report, os.path.join(out_dir, "ratios.png"))
    except Exception as exc:  # noqa: BLE001
        print(f"chart not drawn: {exc!r}")


def parent(args) -> int:
    quick = args.quick or os.environ.get("LEXORAN_BENCH_QUICK", "") not in ("", "0")
    if args.sizes:
        chosen = [s.strip() for s in args.sizes.split(",") if s.strip()]
    elif quick:
        chosen = ["10k"]
    else:
        chosen = ["10k", "100k", "1M", "stdlib", "packages"]
    systems = args.systems.split(",") if args.systems else SYSTEMS
    out_dir = args.out or os.path.join(HERE, "results", "quick" if quick else "")
    os.makedirs(out_dir, exist_ok=True)

    report: dict = {
        "meta": {"git": git_rev(), "versions": versions(), "machine": machine(), "quick": quick,
                 "started": time.strftime("%Y-%m-%d %H:%M:%S"), "threads_env": SINGLE_THREAD_ENV},
        "method": method_notes(),
        "datasets": {}, "results": {}, "side_by_side": {}, "crosscheck": {}, "threads": {},
    }
    tmpdir = tempfile.mkdtemp(prefix="lexoran-bench-")
    t_start = time.perf_counter()
    try:
        for ds in chosen:
            t0 = time.perf_counter()
            data, info = prepare(ds, tmpdir)
            report["datasets"][ds] = info
            print(f"== {ds}: {info['docs']:,} docs, {info['tokens']:,} tokens "
                  f"(prepared in {time.perf_counter() - t0:.1f} s)", flush=True)
            per = measure_each(ds, data, info, systems, args, report)
            report["results"][ds] = per
            together = [s for s in systems if "error" not in per.get(s, {"error": 1}) and "skipped" not in per[s]]
            if "lexoran" in together and len(together) > 1:
                report["side_by_side"][ds] = measure_side_by_side(data, together, args)
            if "lexoran" in systems and (ds in THREAD_SIZES or (quick and ds in SIZES)):
                report["threads"][ds] = measure_threads(ds, data, args)
            if not args.no_check and ds in ("10k", "stdlib"):
                report["crosscheck"][ds] = spawn(["--crosscheck", "--data", data,
                                                  "--check-queries", str(args.check_queries)],
                                                 timeout=args.timeout)
            os.unlink(data)
    finally:
        for f in os.listdir(tmpdir):
            os.unlink(os.path.join(tmpdir, f))
        os.rmdir(tmpdir)

    report["ratios"] = compute_ratios(report["results"], report["side_by_side"])
    report["meta"]["total_s"] = time.perf_counter() - t_start
    for per in report["results"].values():
        for r in per.values():
            r.pop("top10", None)

    print_summary(report)
    write_results(report, out_dir)
    print(f"\nresults written to {out_dir} (total {report['meta']['total_s']:.0f} s)")
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="smoke run: Zipf 10k only")
    ap.add_argument("--sizes", help="comma list of corpora: 10k,100k,1M,stdlib,packages")
    ap.add_argument("--systems", help="comma list of systems (default: all)")
    ap.add_argument("--out", help="output directory (default bench/results, or bench/results/quick)")
    ap.add_argument("--query-budget", type=float, default=60.0, help="seconds of query timing per system")
    ap.add_argument("--build-repeat", type=float, default=10.0,
                    help="on small corpora, repeat the build while under this many seconds (best of 3)")
    ap.add_argument("--slow-limit", type=float, default=240.0, help="skip rank-bm25 at 100k above this build estimate")
    ap.add_argument("--timeout", type=float, default=1800.0, help="per-subprocess timeout in seconds")
    ap.add_argument("--paired-budget", type=float, default=30.0,
                    help="seconds of side-by-side query rounds per corpus")
    ap.add_argument("--threads-budget", type=float, default=60.0,
                    help="seconds of thread rounds (threads.py) per corpus")
    ap.add_argument("--check-queries", type=int, default=200)
    ap.add_argument("--no-check", action="store_true", help="skip the cross-checks")
    # internal
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--crosscheck", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--paired", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--threads-bench", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--system", help=argparse.SUPPRESS)
    ap.add_argument("--data", help=argparse.SUPPRESS)
    ap.add_argument("--result", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker:
        res = measure(args.system, args.data, args.query_budget, args.build_repeat)
    elif args.paired:
        res = paired(args.systems.split(","), args.data, args.query_budget)
    elif args.threads_bench:
        res = threads_bench(args.data, args.query_budget)
    elif args.crosscheck:
        res = crosscheck(args.data, args.check_queries)
    else:
        return parent(args)
    with open(args.result, "w") as f:
        json.dump(res, f, default=str)
    return 0


if __name__ == "__main__":
    sys.exit(main())
