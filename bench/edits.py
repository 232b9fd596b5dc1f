"""Adding and removing documents, against building afresh, for every class.

    python bench/edits.py                 # BM25 at 1,000,000 documents, every class at 100,000
    python bench/edits.py --sizes 20000   # a quicker run (every class at 20,000)

For each class and size, in a process of its own: a fresh build of the whole synthetic Zipf corpus
(timed), then a model of all but the last 1 % built and the last 1 % added with add_documents,
then every hundredth document removed with remove_documents (1 %). Times are given as ratios to
the fresh build; memory as the most the process held during the update over what the model held
before it (kept memory: resident memory over what it was before the model was built, after
freeing). The edited model's top-10 answers are checked against the fresh build's.

Writes bench/results/edits.md (bench/results/quick/ with LEXORAN_BENCH_QUICK=1, which also makes
20,000 documents the default).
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

from report import publish, quick_mode, results_path  # noqa: E402
from systems import SINGLE_THREAD_ENV  # noqa: E402

os.environ.update(SINGLE_THREAD_ENV)

CLASSES = ["TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]
TITLE_TOKENS = 5  # BM25F: a title field (the first tokens) and a body field (the whole document)


def measure(name: str, docs: int) -> dict:
    """One class at one size; run in a child process so that memory readings start clean."""
    import corpora
    import lexoran
    from memory import hwm_mb, release_free_memory, reset_peak, rss_mb

    vocab, ids, off, qids, qoff, _ = corpora.synthetic(docs)
    corpus = corpora.to_lists(vocab, ids, off)
    queries = corpora.to_lists(vocab, qids, qoff)[:200]
    del ids, off

    def shaped(part):
        if name == "BM25F":
            return [[d[:TITLE_TOKENS] for d in part], part]
        return part

    def build(part):
        model = getattr(lexoran, name)()
        model.set_model(shaped(part))
        return model

    cut = max(1, docs // 100)
    start = time.perf_counter()
    fresh = build(corpus)
    fresh_s = time.perf_counter() - start
    expected = fresh.get_topk(queries, 10)
    del fresh

    release_free_memory()
    base = rss_mb()
    model = build(corpus[:-cut])
    release_free_memory()
    kept = rss_mb() - base

    reset_peak()
    start = time.perf_counter()
    model.add_documents(shaped(corpus[-cut:]))
    add_s = time.perf_counter() - start
    add_peak = hwm_mb() - base
    same = model.get_topk(queries, 10) == expected

    release_free_memory()
    kept_after = rss_mb() - base
    reset_peak()
    start = time.perf_counter()
    model.remove_documents(range(0, docs, 100))
    remove_s = time.perf_counter() - start
    remove_peak = hwm_mb() - base
    return {"name": name, "docs": docs, "fresh_s": fresh_s, "add_s": add_s, "remove_s": remove_s,
            "kept_mb": kept, "add_peak": add_peak / kept, "remove_peak": remove_peak / kept_after, "same": same}


def run_child(name: str, docs: int) -> dict:
    out = subprocess.run([sys.executable, __file__, "--child", name, str(docs)], capture_output=True, text=True,
                         check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def markdown(results: list[dict], elapsed: float) -> str:
    import lexoran
    from environment import machine, versions

    v, m = versions(), machine()
    lines = [
        "# Adding and removing documents",
        "",
        f"Machine: {m['cpu']}, {m['cores']} cores, {m['memory_gib']} GiB; Python {v['python']}; "
        f"lexoran {v['lexoran'] or lexoran.__version__}. One thread; a process for each row.",
        "",
        "Synthetic Zipf corpora (bench/corpora.py); default parameters. *add 1 %*: add_documents of the "
        "last 1 % to a model of the rest; *remove 1 %*: remove_documents of every hundredth document. "
        "Times are ratios to a fresh set_model of the whole corpus in the same process; *memory* is the "
        "most the process held during the update over the model's kept memory. *same answers*: the "
        "edited model's top-10 lists for 200 queries equal the fresh build's.",
        "",
        "| class | documents | fresh build | add 1 % / fresh | remove 1 % / fresh | kept memory | "
        "memory during add | memory during remove | same answers |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    for r in results:
        lines.append(
            f"| {r['name']} | {r['docs']:,} | {r['fresh_s']:.2f} s | {r['add_s'] / r['fresh_s']:.3f} | "
            f"{r['remove_s'] / r['fresh_s']:.3f} | {r['kept_mb']:.0f} MB | {r['add_peak']:.2f}× | "
            f"{r['remove_peak']:.2f}× | {'yes' if r['same'] else 'NO'} |")
    lines += ["", f"Run took {elapsed:.0f} s.", ""]
    return "\n".join(lines)


def main() -> int:
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        print(json.dumps(measure(sys.argv[2], int(sys.argv[3]))))
        return 0
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="*", default=None,
                    help="corpus sizes for every class (default: 100,000, plus BM25 at 1,000,000)")
    args = ap.parse_args()
    if args.sizes is not None:
        plan = [(name, size) for size in args.sizes for name in CLASSES]
    elif quick_mode():
        plan = [(name, 20_000) for name in CLASSES]
    else:
        plan = [("BM25", 1_000_000)] + [(name, 100_000) for name in CLASSES]
    start = time.perf_counter()
    results = []
    for name, size in plan:
        result = run_child(name, size)
        print(f"{name} {size:,}: add {result['add_s'] / result['fresh_s']:.3f}, "
              f"remove {result['remove_s'] / result['fresh_s']:.3f} of a fresh build", flush=True)
        results.append(result)
    publish(markdown(results, time.perf_counter() - start), results_path("edits.md"))
    return 0 if all(r["same"] for r in results) else 1


if __name__ == "__main__":
    sys.exit(main())
