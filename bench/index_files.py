"""Index files side by side: lexoran's save_index / load_index against bm25s's save / load.

    python bench/index_files.py                  # 1,000,000 synthetic Zipf documents
    python bench/index_files.py --docs 100000    # a quicker run

Both systems build BM25 (k1=1.5, b=0.75, as in systems.py) on the same token lists in one
process, on one thread. Then every round measures, for each system in turn (the order
alternates between rounds): the save time, the load time with mmap=False, the mmap open time,
and the 1,000 top-10 queries right after that mmap open, then the same 1,000 again on the same
object (warm). Ratios are lexoran / bm25s per round; the tables give their medians. The size on
disk is that of lexoran's index file and of the whole folder bm25s saves.

The files were just written, so they sit in the page cache: the queries after an mmap open pay
for mapping and first touches, not for reading a disk (the cache cannot be dropped here).
Writes to bench/results/index_files.md (bench/results/quick/ with LEXORAN_BENCH_QUICK=1, which
also makes 100,000 documents the default).
"""

from __future__ import annotations

import argparse
import gc
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from report import publish, quick_mode, results_path  # noqa: E402
from systems import B, K1, SINGLE_THREAD_ENV, TOPK, Bm25s, Lexoran  # noqa: E402

# Before numpy and the peers are imported, so that their thread pools see it.
os.environ.update(SINGLE_THREAD_ENV)

import corpora  # noqa: E402
from environment import machine, versions  # noqa: E402

SYSTEMS = ("lexoran", "bm25s")


def path_bytes(path: str) -> int:
    if os.path.isdir(path):
        return sum(os.path.getsize(os.path.join(path, f)) for f in os.listdir(path))
    return os.path.getsize(path)


def flush(path: str) -> None:
    """Push a just-written file (or folder) to disk outside the timings, so that its write-back
    does not land in the next measurement."""
    names = [os.path.join(path, f) for f in os.listdir(path)] if os.path.isdir(path) else [path]
    for name in names:
        fd = os.open(name, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def remove(path: str) -> None:
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.unlink(path)


class LexoranFiles(Lexoran):
    """The bench's lexoran system (its build), with index files."""

    @property
    def built(self):
        return self.m

    def path(self, folder: str, tag: str) -> str:
        return os.path.join(folder, f"lexoran-{tag}.lxi")

    def save(self, path: str) -> None:
        self.built.save_index(path)

    def load(self, path: str, mmap: bool):
        return self.mod.load_index(path, mmap=mmap)

    @staticmethod
    def top10(obj, queries) -> list:
        _scores, indices = obj.get_topk(queries, TOPK)
        return indices


class Bm25sFiles(Bm25s):
    """The bench's bm25s system (numpy backend, its build), with its own save and load."""

    @property
    def built(self):
        return self.r

    def path(self, folder: str, tag: str) -> str:
        return os.path.join(folder, f"bm25s-{tag}")

    def save(self, path: str) -> None:
        self.built.save(path)

    def load(self, path: str, mmap: bool):
        return self.mod.BM25.load(path, mmap=mmap)

    @staticmethod
    def top10(obj, queries) -> list:
        res = obj.retrieve(queries, k=TOPK, show_progress=False, n_threads=0, backend_selection="numpy")
        return res.documents.tolist()


def timed(fn, *args):
    t0 = time.perf_counter()
    out = fn(*args)
    return time.perf_counter() - t0, out


def one_round(sysobj, folder: str, tag: str, queries, reference) -> dict:
    """Save, load, mmap open and the queries after it, for one system."""
    path = sysobj.path(folder, tag)
    remove(path)
    save_s, _ = timed(sysobj.save, path)
    flush(path)
    out = {"save_s": save_s, "bytes": path_bytes(path)}

    gc.collect()
    out["load_s"], obj = timed(sysobj.load, path, False)
    del obj
    gc.collect()

    out["mmap_s"], obj = timed(sysobj.load, path, True)
    first_s, first = timed(sysobj.top10, obj, queries)
    warm_s, warm = timed(sysobj.top10, obj, queries)
    out["first_qps"] = len(queries) / first_s
    out["warm_qps"] = len(queries) / warm_s
    out["same_answers"] = [list(map(int, r)) for r in first] == reference == [list(map(int, r)) for r in warm]
    del obj, first, warm
    gc.collect()
    remove(path)
    return out


def median(xs):
    return statistics.median(xs)


def summarize(rounds: list[dict]) -> dict:
    """Medians of each figure per system, and medians of the per-round ratios lexoran / bm25s."""
    out: dict = {"per_system": {}, "ratio": {}}
    figures = ("bytes", "save_s", "load_s", "mmap_s", "first_qps", "warm_qps")
    for s in SYSTEMS:
        per = {f: median([r[s][f] for r in rounds]) for f in figures}
        per["first_over_warm"] = median([r[s]["first_qps"] / r[s]["warm_qps"] for r in rounds])
        per["same_answers"] = all(r[s]["same_answers"] for r in rounds)
        out["per_system"][s] = per
    for f in figures:
        out["ratio"][f] = median([r["lexoran"][f] / r["bm25s"][f] for r in rounds])
    out["ratio"]["first_over_warm"] = median(
        [(r["lexoran"]["first_qps"] / r["lexoran"]["warm_qps"]) / (r["bm25s"]["first_qps"] / r["bm25s"]["warm_qps"])
         for r in rounds])
    out["ratio_range"] = {f: [min(r["lexoran"][f] / r["bm25s"][f] for r in rounds),
                              max(r["lexoran"][f] / r["bm25s"][f] for r in rounds)] for f in figures}
    return out


def fmt_bytes(n: float) -> str:
    return f"{n / 1e6:,.1f} MB"


def fmt_s(s: float) -> str:
    return f"{s * 1e3:,.1f} ms" if s < 1 else f"{s:,.2f} s"


def markdown(info: dict, build: dict, summary: dict, n_rounds: int, elapsed: float) -> str:
    ps, ra, rr = summary["per_system"], summary["ratio"], summary["ratio_range"]
    lx, bs = ps["lexoran"], ps["bm25s"]
    v = versions()
    m = machine()
    if v["lexoran"] is None:  # run from a build tree rather than an installed wheel
        import lexoran
        v["lexoran"] = f"{lexoran.__version__} (build tree)"
    rows = [
        ("size on disk", fmt_bytes(lx["bytes"]), fmt_bytes(bs["bytes"]), ra["bytes"], None, "below 1"),
        ("save", fmt_s(lx["save_s"]), fmt_s(bs["save_s"]), ra["save_s"], rr["save_s"], "below 1"),
        ("load (mmap=False)", fmt_s(lx["load_s"]), fmt_s(bs["load_s"]), ra["load_s"], rr["load_s"], "below 1"),
        ("mmap open (mmap=True)", fmt_s(lx["mmap_s"]), fmt_s(bs["mmap_s"]), ra["mmap_s"], rr["mmap_s"], "below 1"),
        ("top-10 QPS, first 1,000 queries after the mmap open", f"{lx['first_qps']:,.0f}",
         f"{bs['first_qps']:,.0f}", ra["first_qps"], rr["first_qps"], "above 1"),
        ("top-10 QPS, the same 1,000 again (warm)", f"{lx['warm_qps']:,.0f}", f"{bs['warm_qps']:,.0f}",
         ra["warm_qps"], rr["warm_qps"], "above 1"),
        ("first / warm QPS", f"{lx['first_over_warm']:.3f}", f"{bs['first_over_warm']:.3f}",
         ra["first_over_warm"], None, "closer to 1 is better"),
    ]
    lines = [
        "# Index files: lexoran against bm25s",
        "",
        f"Corpus: {info['docs']:,} synthetic Zipf documents ({info['tokens']:,} tokens), "
        f"{info['queries']:,} queries of {info['query_len'][0]}-{info['query_len'][1]} tokens; "
        f"BM25 k1={K1}, b={B}, top-{TOPK}. Built in {build['lexoran']:.1f} s (lexoran) and "
        f"{build['bm25s']:.1f} s (bm25s).",
        "",
        f"Machine: {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB; Python {v['python']}; "
        f"lexoran {v['lexoran']}, bm25s {v['bm25s']}, numpy {v['numpy']}. "
        "One process, one thread.",
        "",
        f"{n_rounds} rounds; in each, both systems save, load, open with mmap and answer the queries, one "
        "after the other (the order alternates). Figures are medians over the rounds; ratios are the "
        "medians of the per-round ratios lexoran / bm25s, with their range. bm25s: `BM25.save(folder)`, "
        "`BM25.load(folder, mmap=...)`, `retrieve(..., backend_selection='numpy')`; lexoran: "
        "`save_index(path)`, `lexoran.load_index(path, mmap=...)`, `get_topk(queries, 10)`. The files "
        "were just written and sit in the page cache, so the first queries after an mmap open pay for "
        "mapping and first page touches, not disk reads.",
        "",
        "| figure | lexoran | bm25s | lexoran / bm25s | range over rounds | favours lexoran when |",
        "|---|---:|---:|---:|---:|---|",
    ]
    for name, a, b, r, rng, better in rows:
        rng_s = "—" if rng is None else f"{rng[0]:.3f} – {rng[1]:.3f}"
        lines.append(f"| {name} | {a} | {b} | {r:.3f} | {rng_s} | {better} |")
    lines += [
        "",
        "Answers after loading equal those of the built model (all 1,000 top-10 lists, every round): "
        f"lexoran {'yes' if lx['same_answers'] else 'NO'}, bm25s {'yes' if bs['same_answers'] else 'NO'}.",
        "",
        f"Run took {elapsed:.0f} s.",
        "",
    ]
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=100_000 if quick_mode() else 1_000_000,
                    help="number of synthetic documents (default 1,000,000; 100,000 in quick mode)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds of save / load / open / queries")
    ap.add_argument("--tmp", help="folder for the index files (default: a new folder under the system's temp)")
    ap.add_argument("--out", help="Markdown file to write (default bench/results[/quick]/index_files.md)")
    args = ap.parse_args()
    out_path = args.out or results_path("index_files.md")

    t_start = time.perf_counter()
    systems = {"lexoran": LexoranFiles(), "bm25s": Bm25sFiles()}  # imports before any timing
    vocab, ids, offsets, qids, qoff, info = corpora.synthetic(args.docs)
    corpus = corpora.to_lists(vocab, ids, offsets)
    queries = corpora.to_lists(vocab, qids, qoff)
    del ids, offsets
    print(f"== {info['docs']:,} docs, {info['tokens']:,} tokens, {len(queries)} queries", flush=True)

    build = {}
    reference = {}
    for name, sysobj in systems.items():
        build[name], _ = timed(sysobj.build, corpus)
        sysobj.top10(sysobj.built, queries[:20])  # warm-up: first-call costs stay out of the reference
        reference[name] = [list(map(int, r)) for r in sysobj.top10(sysobj.built, queries)]
        print(f"   {name:8s} built in {build[name]:.1f} s", flush=True)
    del corpus
    gc.collect()

    folder = tempfile.mkdtemp(prefix="lexoran-index-files-", dir=args.tmp)
    rounds = []
    try:
        for r in range(args.rounds):
            order = SYSTEMS if r % 2 == 0 else SYSTEMS[::-1]
            res = {}
            for name in order:
                res[name] = one_round(systems[name], folder, str(r), queries, reference[name])
            rounds.append(res)
            print(f"   round {r + 1}: " + "; ".join(
                f"{n} save {fmt_s(res[n]['save_s'])} load {fmt_s(res[n]['load_s'])} "
                f"mmap {fmt_s(res[n]['mmap_s'])} QPS first {res[n]['first_qps']:,.0f} warm {res[n]['warm_qps']:,.0f}"
                for n in SYSTEMS), flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    summary = summarize(rounds)
    text = markdown(info, build, summary, len(rounds), time.perf_counter() - t_start)
    publish(text, out_path)
    same = all(p["same_answers"] for p in summary["per_system"].values())
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
