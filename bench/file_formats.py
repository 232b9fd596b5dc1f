"""lexoran's two file formats for one model: the model file (save_model / load_model, a pickle)
against the index file (save_index / load_index, docs/index-format.md).

    python bench/file_formats.py                 # BM25 on 1,000 and 10,000 Zipf documents
    python bench/file_formats.py --docs 1000,10000,100000

For each corpus one BM25 model (k1=1.5, b=0.75) is built; every round then saves it in both
formats and loads both into fresh objects (the index file also with mmap=True), the order of
the formats alternating between rounds; rounds stop when the corpus's time budget is spent
(at least three). Times are medians over the rounds. Every loaded object
must score the queries bit for bit as the built one. Writes bench/results/file_formats.md
(bench/results/quick/ with LEXORAN_BENCH_QUICK=1).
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
from systems import B, K1, SINGLE_THREAD_ENV  # noqa: E402

os.environ.update(SINGLE_THREAD_ENV)

import corpora  # noqa: E402
from environment import machine, versions  # noqa: E402

CHECK_QUERIES = 100
# The model file holds every weight vector densely (one float per document and term), so it
# grows with documents x vocabulary: about 2 GB and a minute to load at 10,000 documents. Rounds
# stop once a corpus's time budget is spent, but never before this many.
MIN_ROUNDS = 3


def flush(path: str) -> None:
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def timed(fn, *args, **kwargs) -> float:
    t0 = time.perf_counter()
    fn(*args, **kwargs)
    return time.perf_counter() - t0


def measure(lexoran, n_docs: int, max_rounds: int, budget_s: float, folder: str) -> dict:
    vocab, ids, offsets, qids, qoff, info = corpora.synthetic(n_docs)
    corpus = corpora.to_lists(vocab, ids, offsets)
    queries = corpora.to_lists(vocab, qids, qoff)[:CHECK_QUERIES]
    model = lexoran.BM25()
    model.set_model(corpus, K1, B)
    del corpus
    expected = model.get_scores(queries)
    model_path = os.path.join(folder, f"bm25-{n_docs}.pkl")
    index_path = os.path.join(folder, f"bm25-{n_docs}.lxi")

    def load(method: str, path: str, **kwargs):
        obj = lexoran.BM25()
        seconds = timed(getattr(obj, method), path, **kwargs)
        return seconds, obj.get_scores(queries) == expected

    times: dict[str, list[float]] = {k: [] for k in
                                      ("model_save", "index_save", "model_load", "index_load", "index_mmap")}
    same = {"model": True, "index": True, "index_mmap": True}
    t_start = time.perf_counter()
    rounds = 0
    while rounds < max_rounds and (rounds < MIN_ROUNDS or time.perf_counter() - t_start < budget_s):
        r = rounds
        rounds += 1
        for fmt in (("model", "index") if r % 2 == 0 else ("index", "model")):
            path = model_path if fmt == "model" else index_path
            if os.path.exists(path):
                os.unlink(path)
            times[f"{fmt}_save"].append(timed(getattr(model, f"save_{fmt}"), path))
            flush(path)
            gc.collect()
            seconds, ok = load(f"load_{fmt}", path)
            times[f"{fmt}_load"].append(seconds)
            same[fmt] &= ok
            if fmt == "index":
                gc.collect()
                seconds, ok = load("load_index", path, mmap=True)
                times["index_mmap"].append(seconds)
                same["index_mmap"] &= ok
            gc.collect()
    out = {"docs": info["docs"], "tokens": info["tokens"], "rounds": rounds, "same": same,
           "model_bytes": os.path.getsize(model_path), "index_bytes": os.path.getsize(index_path)}
    out.update({k: statistics.median(v) for k, v in times.items()})
    os.unlink(model_path)
    os.unlink(index_path)
    return out


def fmt_s(s: float) -> str:
    return f"{s * 1e3:,.2f} ms" if s < 1 else f"{s:,.2f} s"


def markdown(results: list[dict]) -> str:
    v = versions()
    m = machine()
    if v["lexoran"] is None:  # run from a build tree rather than an installed wheel
        import lexoran
        v["lexoran"] = f"{lexoran.__version__} (build tree)"
    lines = [
        "# lexoran file formats: model file against index file",
        "",
        f"Machine: {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB; Python {v['python']}; "
        f"lexoran {v['lexoran']}. One thread.",
        "",
        f"BM25 (k1={K1}, b={B}) on synthetic Zipf corpora (bench/corpora.py). The model file is "
        "`save_model` / `load_model` (a pickle); the index file is `save_index` / `load_index` "
        "(into a fresh `BM25()`, also with `mmap=True`). Each round saves and loads both formats, "
        "the order alternating; times are medians over the rounds. Ratios are index / model: below 1 "
        "favours the index file. The model file holds every term's weights densely (one float per "
        "document), so it grows with documents x vocabulary; the index file keeps them sparse.",
        "",
        "| documents | tokens | format | size | save | load | load, mmap=True | rounds |",
        "|---:|---:|---|---:|---:|---:|---:|---:|",
    ]
    for r in results:
        lines.append(f"| {r['docs']:,} | {r['tokens']:,} | model file | {r['model_bytes'] / 1e6:,.2f} MB | "
                     f"{fmt_s(r['model_save'])} | {fmt_s(r['model_load'])} | — | {r['rounds']} |")
        lines.append(f"| {r['docs']:,} | {r['tokens']:,} | index file | {r['index_bytes'] / 1e6:,.2f} MB | "
                     f"{fmt_s(r['index_save'])} | {fmt_s(r['index_load'])} | {fmt_s(r['index_mmap'])} | "
                     f"{r['rounds']} |")
        lines.append(f"| {r['docs']:,} | | index / model | {r['index_bytes'] / r['model_bytes']:.3g} | "
                     f"{r['index_save'] / r['model_save']:.3g} | {r['index_load'] / r['model_load']:.3g} | "
                     f"{r['index_mmap'] / r['model_load']:.3g} | |")
    lines.append("")
    bad = [f"{r['docs']:,} documents: {k}" for r in results for k, ok in r["same"].items() if not ok]
    lines.append("Every loaded object scored the first 100 queries bit for bit as the built model."
                 if not bad else "Loaded objects that scored differently from the built model: " + "; ".join(bad) + ".")
    lines.append("")
    return "\n".join(lines)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", default="1000,10000", help="comma list of corpus sizes (default 1000,10000)")
    ap.add_argument("--rounds", type=int, default=15, help="save/load rounds per corpus, at most")
    ap.add_argument("--budget", type=float, default=30.0,
                    help=f"seconds per corpus after which no new round starts (at least {MIN_ROUNDS} rounds run)")
    ap.add_argument("--out", help="Markdown file to write (default bench/results[/quick]/file_formats.md)")
    args = ap.parse_args()
    out_path = args.out or results_path("file_formats.md")

    import lexoran
    folder = tempfile.mkdtemp(prefix="lexoran-file-formats-")
    results = []
    try:
        for n in (int(x) for x in args.docs.split(",") if x.strip()):
            r = measure(lexoran, n, args.rounds, args.budget, folder)
            results.append(r)
            print(f"   {n:>9,} docs: model {r['model_bytes']:,} B save {fmt_s(r['model_save'])} "
                  f"load {fmt_s(r['model_load'])}; index {r['index_bytes']:,} B save {fmt_s(r['index_save'])} "
                  f"load {fmt_s(r['index_load'])} mmap {fmt_s(r['index_mmap'])}", flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    text = markdown(results)
    publish(text, out_path)
    return 0 if all(all(r["same"].values()) for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
