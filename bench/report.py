"""The report of a run: ratios lexoran / peer, the targets, the Markdown page and the printed
summary."""

from __future__ import annotations

import math
import os
import time

from systems import B, K1, PEERS, SINGLE_THREAD_ENV, SYSTEMS, VARIANTS

# The figures of the project's performance targets: (label, peer, ratio, comparison, goal).
TARGETS = [
    ("build speed vs bm25s", "bm25s", "build_speed", ">=", 3.0),
    ("top-10 QPS vs bm25s (numpy)", "bm25s", "qps", ">=", 5.0),
    ("top-10 QPS vs bm25s (numba)", "bm25s-numba", "qps", ">=", 2.0),
    ("top-10 QPS vs rank-bm25", "rank-bm25", "qps", ">=", 500.0),
    ("top-10 QPS vs tantivy", "tantivy", "qps", ">", 1.0),
    ("peak build memory vs bm25s", "bm25s", "build_peak_memory", "<=", 2.0),
]


# lexoran's own thread figures (threads.py): (label, key of the result, goal).
THREAD_TARGETS = [
    ("search(threads=2) vs threads=1", "search_speedup", 1.8),
    ("two Python threads vs one after the other (get_topk)", "python_threads_speedup", 1.8),
]


def method_notes() -> list[str]:
    """What each figure measures, as stored in results.json and listed in results.md."""
    return [
        "build s: wall time of building the model from the token lists (lexoran BM25().set_model; "
        "bm25s BM25().index; rank-bm25 BM25Okapi(corpus); tantivy: join each document with spaces, "
        "add_document, commit, wait for merges, reload). Best of up to 3 builds on small corpora.",
        "top-10 QPS: queries per second for the 1,000 queries after 20 warm-up queries; batch APIs "
        "(lexoran get_topk, bm25s retrieve) take the whole batch in one call, best of 3 to 10 runs (more for short runs); "
        "rank-bm25 and tantivy run one query at a time (rank-bm25 within a time budget, over the "
        "first queries of the same list).",
        "top-10 QPS ×: measured side by side. After the per-system runs, one process per corpus "
        "builds every system and runs rounds: each round hands every system its next slice of the "
        "queries, in turn and in alternating order (batch APIs: the whole list in one call, or as many "
        "queries as the slowest batch system answers in about 1 s; one-query-at-a-time systems: as many "
        "as the slowest of them answers in about 0.4 s). The ratio of a round compares two timings a "
        "second or so apart; the table shows the median over the rounds (range in results.json). "
        "The QPS column of the measurements table comes from the per-system runs.",
        "build peak MB: the process's resident-memory high-water mark during the build minus the "
        "resident memory just before it (corpus token lists already built; the high-water mark is "
        "reset through /proc/self/clear_refs). Includes the builder's temporaries.",
        "kept MB: resident memory after the build (garbage collected, free malloc memory returned "
        "with malloc_trim) minus the resident memory before it: what the built model holds.",
        "top-10 overlap: mean share of lexoran's top-10 indices that the peer also returns, over "
        "the first 100 queries (bm25s uses the same ranking function in float32; rank-bm25 another "
        "idf; tantivy not compared: k1 differs and its document addresses are per segment).",
        "thread speed-ups (lexoran alone, BM25 on the corpus's 1,000 queries, top-10): search(queries, 10, "
        "threads=2) against threads=1, and get_topk(queries, 10) called from two Python threads at once against "
        "the same two calls one after the other. Rounds alternate the order; each ratio compares timings a "
        "second or so apart; the median over the rounds is shown (range in results.json).",
        "threads: " + ", ".join(f"{k}={v}" for k, v in SINGLE_THREAD_ENV.items())
        + "; tantivy's writer num_threads=1 (its segment merges still run on a background thread).",
    ]


def overlap(a, b) -> float | None:
    if not a or not b:
        return None
    n = min(len(a), len(b))
    tot = 0.0
    for x, y in zip(a[:n], b[:n]):
        tot += len(set(x) & set(y)) / max(1, len(x))
    return tot / n


def fmt(v, pattern=".2f") -> str:
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return "—"
    return format(v, pattern)


def compute_ratios(results: dict, side_by_side: dict) -> dict:
    """lexoran / peer: for build and retrieval the ratio of speeds (peer seconds over
    lexoran seconds, lexoran QPS over peer QPS; > 1 means lexoran is faster); for
    memory the ratio of build peaks (< 1 means lexoran uses less)."""
    ratios: dict = {}
    for ds, per in results.items():
        lx = per.get("lexoran", {})
        side = side_by_side.get(ds, {})
        r = {}
        for peer in PEERS:
            p = per.get(peer, {})
            if "error" in lx or "error" in p or "skipped" in p or not p or not lx:
                continue
            r[peer] = {
                "build_speed": p["build_s"] / lx["build_s"] if lx.get("build_s") else None,
                "qps": (side.get("qps_ratio", {}).get(peer) if side.get("qps_ratio", {}).get(peer)
                        else lx["qps"] / p["qps"] if lx.get("qps") and p.get("qps") else None),
                "build_peak_memory": (lx["build_peak_mb"] / p["build_peak_mb"]
                                      if lx.get("build_peak_mb") and p.get("build_peak_mb") else None),
                "kept_memory": (lx["kept_mb"] / p["kept_mb"]
                                if lx.get("kept_mb") and p.get("kept_mb", 0) > 0 else None),
                "top10_overlap": overlap(lx.get("top10"), p.get("top10")),
            }
        ratios[ds] = r
    return ratios


def markdown(report: dict) -> str:
    lines = []
    meta = report["meta"]
    lines.append("# lexoran benchmark\n")
    lines.append(f"Machine: {meta['machine']['cpu']}, {meta['machine']['cores']} cores, "
                 f"{meta['machine']['memory_gib']} GiB; Python {meta['versions']['python']}; "
                 f"lexoran {meta['versions'].get('lexoran')} (commit {meta['git']}); "
                 + ", ".join(f"{k} {v}" for k, v in meta["versions"].items()
                             if k not in ("python", "lexoran") and v) + ".\n")
    lines.append("Everything but the threads section runs on one thread; each (corpus, system) pair in a fresh "
                 "process, then all "
                 "systems of a corpus side by side in one process for the QPS ratios. "
                 "Ratios are lexoran / peer: speed ratios above 1 and memory ratios below 1 favour lexoran. "
                 "Machines are shared and noisy: read ratios, not absolute numbers.\n")
    lines.append("## Ratios (lexoran / peer)\n")
    lines.append("| corpus | peer | build speed × | top-10 QPS × | build peak memory × | kept memory × | top-10 overlap |")
    lines.append("|---|---|---:|---:|---:|---:|---:|")
    for ds, per in report["ratios"].items():
        for peer in PEERS:
            r = per.get(peer)
            if r is None:
                why = report["results"][ds].get(peer, {})
                note = why.get("skipped") or why.get("error") or "not run"
                lines.append(f"| {ds} | {peer} | — | — | — | — | {note} |")
                continue
            ov = r["top10_overlap"]
            lines.append(f"| {ds} | {peer} | {fmt(r['build_speed'])} | {fmt(r['qps'])} | "
                         f"{fmt(r['build_peak_memory'])} | {fmt(r['kept_memory'])} | "
                         f"{fmt(ov * 100 if ov is not None else None, '.1f')}{'%' if ov is not None else ''} |")
    lines.append("")
    lines.append("## Targets\n")
    lines.append("| figure | target | measured (lexoran / peer) | met on every corpus |")
    lines.append("|---|---|---|---|")
    for label, goal, shown, ok in target_rows(report):
        lines.append(f"| {label} | {goal} | {shown} | {ok} |")
    for label, goal, shown, ok in thread_rows(report):
        lines.append(f"| {label} | {goal} | {shown} | {ok} |")
    lines.append("")
    lines.append("## Threads (lexoran alone)\n")
    lines.append("| corpus | rounds | search threads=2 vs 1 × | two Python threads vs sequential × |")
    lines.append("|---|---:|---:|---:|")
    for ds, res in report.get("threads", {}).items():
        if "error" in res:
            lines.append(f"| {ds} | {res['error']} | | |")
            continue
        lines.append(f"| {ds} | {res['rounds']} | {res['search_speedup']['median']:.2f} | "
                     f"{res['python_threads_speedup']['median']:.2f} |")
    lines.append("")
    lines.append("## Measurements\n")
    lines.append("| corpus | system | build s | top-10 QPS | queries timed | build peak MB | kept MB |")
    lines.append("|---|---|---:|---:|---:|---:|---:|")
    for ds, per in report["results"].items():
        for s in SYSTEMS:
            r = per.get(s)
            if r is None:
                continue
            if "skipped" in r or "error" in r:
                lines.append(f"| {ds} | {s} | {r.get('skipped') or r.get('error')} | | | | |")
                continue
            lines.append(f"| {ds} | {s} | {fmt(r['build_s'], '.3f')} | {fmt(r['qps'], ',.0f')} | "
                         f"{r['queries_timed']} | {fmt(r['build_peak_mb'], '.0f')} | {fmt(r['kept_mb'], '.0f')} |")
    lines.append("")
    lines.append("## Corpora\n")
    for ds, info in report["datasets"].items():
        lines.append(f"- **{ds}**: " + ", ".join(f"{k} {v}" for k, v in info.items()))
    lines.append("")
    lines.append("## What is measured\n")
    for m in report["method"]:
        lines.append(f"- {m}")
    lines.append("")
    lines.append("## Variant used by each system\n")
    for s, v in VARIANTS.items():
        lines.append(f"- **{s}**: {v}")
    lines.append("")
    cl = crosscheck_lines(report)
    if cl:
        lines.append("## Cross-checks\n")
        lines.append("```")
        lines.extend(cl)
        lines.append("```")
        lines.append("")
    return "\n".join(lines)


def print_summary(report: dict) -> None:
    print("\nVariants:")
    for s, v in VARIANTS.items():
        print(f"  {s:12s} {v}")
    print("\nRatios lexoran/peer (speed: >1 lexoran faster; memory: <1 lexoran smaller)")
    hdr = f"{'corpus':8s} {'peer':12s} {'build×':>9s} {'QPS×':>10s} {'peak mem×':>10s} {'kept mem×':>10s} {'top10 ∩':>8s}"
    print(hdr)
    print("-" * len(hdr))
    for ds, per in report["ratios"].items():
        for peer in PEERS:
            r = per.get(peer)
            if r is None:
                why = report["results"][ds].get(peer, {})
                print(f"{ds:8s} {peer:12s} {why.get('skipped') or why.get('error') or 'not run'}")
                continue
            ov = r["top10_overlap"]
            print(f"{ds:8s} {peer:12s} {fmt(r['build_speed'], '9.2f')} {fmt(r['qps'], '10.2f')} "
                  f"{fmt(r['build_peak_memory'], '10.2f')} {fmt(r['kept_memory'], '10.2f')} "
                  f"{fmt(ov * 100, '7.1f') + '%' if ov is not None else '      —'}")
    lines = crosscheck_lines(report)
    if lines:
        print("\nCross-checks:")
        for line in lines:
            print("  " + line)
    print("\nTargets (lexoran / peer):")
    for line in target_lines(report):
        print("  " + line)
    if report.get("threads"):
        print("\nThreads (lexoran alone):")
        for line in thread_lines(report["threads"]):
            print("  " + line)
        for label, goal, shown, ok in thread_rows(report):
            print(f"  {label:52s} target {goal:7s} met: {ok:3s}  ({shown})")


def crosscheck_lines(report: dict) -> list[str]:
    out: list[str] = []
    for ds, cc in report.get("crosscheck", {}).items():
        if "error" in cc:
            out.append(f"{ds}: ERROR {cc['error']}")
            continue
        for name in ("BM25L", "BM25Plus"):
            rec = cc.get(name, {})
            if not rec:
                continue
            out.append(f"{ds} {name} vs rank-bm25 {name} (k1={K1}, b={B}, delta={rec['delta']}), "
                       f"{cc['docs']} docs, {cc['queries']} queries of corpus terms: largest relative score "
                       f"difference {rec['scores_max_rel']:.3g}; idf rank-bm25 vs ln(N+1)-ln(df+0.5): "
                       f"{fmt(rec.get('idf_rank_bm25_vs_formula_max_rel'), '.3g')}, lexoran: "
                       f"{fmt(rec.get('idf_lexoran_vs_formula_max_rel'), '.3g')}")
            if "diagnosis" in rec:
                d = rec["diagnosis"]
                out.append(f"   what differs (found from outputs): idf {d['rank_bm25_idf_formula']}"
                           f"{' (lexoran: ln(N+1) - ln(df+0.5))' if d['idf_differs'] else ' (same as lexoran)'}; "
                           f"documents with the term: {d['weight_docs_with_term']['finding']}; "
                           f"documents without it: {d['weight_docs_without_term']['finding']}; "
                           f"with those differences modelled, whole queries agree within "
                           f"{d['scores_max_rel_after_modelling_differences']:.3g}")
        b = cc.get("BM25_vs_bm25s_lucene")
        if b:
            out.append(f"{ds} BM25 / (k1+1) vs bm25s lucene (float32), {b['queries']} queries: largest relative "
                       f"difference {b['max_rel_lexoran_over_k1plus1_vs_bm25s_float32']:.3g}")
    return out


def target_rows(report: dict) -> list[tuple]:
    rows = []
    for label, peer, key, op, goal in TARGETS:
        vals = {ds: per[peer][key] for ds, per in report["ratios"].items() if peer in per and per[peer].get(key)}
        if not vals:
            rows.append((label, f"{op} {goal:g}", "not measured", "—"))
            continue
        ok = all((v >= goal) if op == ">=" else (v > goal) if op == ">" else (v <= goal) for v in vals.values())
        shown = ", ".join(f"{ds} {v:.3g}" for ds, v in vals.items())
        rows.append((label, f"{op} {goal:g}", shown, "yes" if ok else "no"))
    return rows


def target_lines(report: dict) -> list[str]:
    return [f"{label:30s} target {goal:7s} met: {ok:3s}  ({shown})" for label, goal, shown, ok in target_rows(report)]


def thread_rows(report: dict) -> list[tuple]:
    rows = []
    measured = {ds: res for ds, res in report.get("threads", {}).items() if "error" not in res}
    for label, key, goal in THREAD_TARGETS:
        if not measured:
            rows.append((label, f">= {goal:g}", "not measured", "—"))
            continue
        vals = {ds: res[key]["median"] for ds, res in measured.items()}
        shown = ", ".join(f"{ds} {v:.3g}" for ds, v in vals.items())
        rows.append((label, f">= {goal:g}", shown, "yes" if all(v >= goal for v in vals.values()) else "no"))
    return rows


def thread_lines(threads: dict) -> list[str]:
    out = []
    for ds, res in threads.items():
        if "error" in res:
            out.append(f"{ds}: threads ERROR {res['error']}")
            continue
        s, p = res["search_speedup"], res["python_threads_speedup"]
        out.append(f"{ds}: {res['rounds']} rounds; search threads={res['search_threads']} vs 1 x{s['median']:.2f} "
                   f"({s['range'][0]:.2f}-{s['range'][1]:.2f}); two Python threads vs sequential "
                   f"x{p['median']:.2f} ({p['range'][0]:.2f}-{p['range'][1]:.2f})")
    return out


def quick_mode() -> bool:
    """LEXORAN_BENCH_QUICK=1 asks for smaller runs, reported under bench/results/quick/."""
    return os.environ.get("LEXORAN_BENCH_QUICK", "") not in ("", "0")


def results_path(name: str) -> str:
    """Where a bench writes its report `name`: bench/results/, or quick/ in quick mode."""
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "results", "quick" if quick_mode() else "", name)


def publish(text: str, out_path: str) -> None:
    """Prints a Markdown report and writes it to out_path."""
    print()
    print(text)
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    with open(out_path, "w") as f:
        f.write(text)
    print(f"written to {out_path}")


def measure_and_publish(cases, measure, summary, markdown, name: str) -> None:
    """Measures each case in turn, printing summary(case, result) as it comes, then publishes
    markdown(results, seconds taken) as the report `name`."""
    start = time.perf_counter()
    results = []
    for case in cases:
        result = measure(case)
        print(summary(case, result), flush=True)
        results.append(result)
    publish(markdown(results, time.perf_counter() - start), results_path(name))
