"""The page of bench/text.py: ratios round by round, the targets, the tables."""

from __future__ import annotations

from environment import git_rev, machine

# (label, process, kind of figure, slower row, faster row, goal): the figure is the median over
# the rounds of the slower row's time over the faster row's, so above 1 means the faster row is
# faster; a goal of None marks a figure shown beside the targets.
TARGETS = [
    ("index from text vs bm25s, one thread", "side_by_side", "build", "bm25s", "lexoran-t1", 5.0),
    ("index from text vs bm25-turbo, one thread", "side_by_side", "build", "bm25-turbo", "lexoran-t1", 2.0),
    ("index from text, every core vs one thread", "side_by_side", "build", "lexoran-t1", "lexoran-tN", 1.5),
    ("index from text vs bm25-turbo, both on every core", "every_core", "build", "bm25-turbo", "lexoran-tN", None),
    ("top-10 from query strings vs bm25-turbo, one thread", "side_by_side", "query", "bm25-turbo", "lexoran-t1", 2.0),
    ("top-10 from query strings vs bm25-turbo, both on every core", "every_core", "query", "bm25-turbo",
     "lexoran-tN", None),
]


def median(values: list[float]) -> float:
    v = sorted(values)
    mid = len(v) // 2
    return v[mid] if len(v) % 2 else (v[mid - 1] + v[mid]) / 2


def all_cores_row(rows: dict) -> str | None:
    return next((n for n in rows if n.startswith("lexoran-t") and n != "lexoran-t1"), None)


def ratio(rows: dict, slower: str, faster: str, key: str = "wall_s") -> tuple[float, float, float] | None:
    """Median, least and greatest over the rounds of slower's time over faster's (wall or CPU)."""
    if faster == "lexoran-tN":
        faster = all_cores_row(rows)
    if slower not in rows or faster not in rows:
        return None
    r = [s / f for s, f in zip(rows[slower][key], rows[faster][key])]
    return median(r), min(r), max(r)


def fmt_ratio(r) -> str:
    if r is None:
        return "–"
    if r[1] == r[2]:
        return f"{r[0]:.2f}×"
    return f"{r[0]:.2f}× ({r[1]:.2f}–{r[2]:.2f})"


def versions() -> dict:
    from importlib import metadata
    out = {}
    for pkg in ("lexoran", "bm25s", "bm25-turbo", "rank-bm25", "PyStemmer", "numpy"):
        try:
            out[pkg] = metadata.version(pkg)
        except metadata.PackageNotFoundError:
            out[pkg] = None
    return out


def lexoran_path(native: bool) -> str:
    if native:
        return "lexoran.Tokenizer: `model.set_model(tok.corpus(texts, threads=t), 1.5, 0.75)`"
    return ("**stand-in**, lexoran's tokenizer not in this build: its Python reference "
            "(`re.findall(r\"\\w+\", text.lower())`, stems word by word through a cache) into token "
            "lists, then `set_model`; tokenizing is Python on one thread whatever `threads` says")


def target_rows(report: dict) -> list[str]:
    out = []
    for label, group, kind, slower, faster, goal in TARGETS:
        for corpus, entry in report["corpora"].items():
            rows = entry.get(group, {}).get(kind)
            r = ratio(rows, slower, faster) if rows else None
            if r is None:
                continue
            note = ""
            if "lexoran-tN" in (slower, faster) and kind == "build" and not report["native"]:
                note = " (stand-in: one thread of Python tokenizing)"
            verdict = "shown" if goal is None else ("met" if r[0] >= goal else "not met")
            out.append(f"| {label} | {corpus} | {'–' if goal is None else f'≥ {goal:g}×'} | {fmt_ratio(r)} | "
                       f"{verdict}{note} |")
    for corpus, entry in report["corpora"].items():
        mem = entry.get("memory", {})
        text = all_cores_row(mem)
        if text and "peak_mb" in mem[text] and "peak_mb" in mem.get("lexoran-lists", {}):
            t, lists = mem[text]["peak_mb"], mem["lexoran-lists"]["peak_mb"]
            note = "" if report["native"] else " (stand-in: the same code as the token-list build)"
            out.append(f"| peak memory, text build vs token-list build | {corpus} | ≤ 1× | {t / lists:.2f}× "
                       f"({t:,.0f} / {lists:,.0f} MB) | {'met' if t <= lists else 'not met'}{note} |")
    return out


def cpu_ratio(rows: dict, name: str, base: str) -> str:
    r = ratio(rows, name, base, "cpu_s_rounds")
    return "–" if r is None else f"{r[0]:.2f}×"


def build_table(side: dict) -> list[str]:
    rows, base = side["build"], side["base"]
    out = [f"| row | best s | CPU s | its time over {base}'s | CPU time over {base}'s |",
           "|---|---:|---:|---:|---:|"]
    for name, r in rows.items():
        out.append(f"| {name} | {r['best_s']:.3f} | {r['cpu_s']:.3f} | {fmt_ratio(ratio(rows, name, base))} "
                   f"| {cpu_ratio(rows, name, base)} |")
    return out


def query_table(side: dict) -> list[str]:
    rows, base, n, overlap = side["query"], side["base"], side["queries"], side.get("overlap", {})
    out = [f"| row | best s | queries/s | its time over {base}'s | CPU time over {base}'s "
           "| top-10 overlap with lexoran |", "|---|---:|---:|---:|---:|---:|"]
    for name, r in rows.items():
        ov = f"{overlap[name] * 100:.1f} %" if name in overlap else "–"
        out.append(f"| {name} | {r['best_s']:.3f} | {n / r['best_s']:,.0f} | "
                   f"{fmt_ratio(ratio(rows, name, base))} | {cpu_ratio(rows, name, base)} | {ov} |")
    return out


def side_lines(side: dict, title: str) -> list[str]:
    if "error" in side:
        return [f"{title}: the run failed: {side['error']}", ""]
    rounds = side["build_rounds"]
    return [f"{title}, index from text ({rounds} round{'s' if rounds > 1 else ''}):", "", *build_table(side), "",
            f"{title}, top-10 of {side['queries']:,} query strings ({side['query_rounds']} rounds; lexoran's "
            f"answers the same on every thread count: {side['same_answers_all_threads']}):", "",
            *query_table(side), ""]


def memory_table(mem: dict) -> list[str]:
    out = ["| row | peak MB | kept MB | build s | resident before MB |", "|---|---:|---:|---:|---:|"]
    for name, r in mem.items():
        if "error" in r:
            out.append(f"| {name} | {r['error']} | | | |")
            continue
        out.append(f"| {name} | {r['peak_mb']:,.0f} | {r['kept_mb']:,.0f} | {r['build_s']:.2f} | "
                   f"{r['rss_before_mb']:,.0f} |")
    return out


METHOD = [
    "Every system starts from the same Python list of strings and does its own tokenizing: "
    "lexoran and bm25-turbo split on `\\w+` and lower-case; bm25s uses its own default pattern "
    "(words of two characters or more), no stop words; rank-bm25 gets the `\\w+` tokens. BM25 with "
    "k1 = 1.5, b = 0.75 everywhere (bm25s and bm25-turbo: method \"lucene\"). The *-stem* rows add "
    "the English Snowball stemmer (PyStemmer) on both sides; bm25-turbo's engine has no stemmer "
    "option.",
    "Index: from the list of strings to a model ready to query (tokenizing included). One process "
    "builds every row in turn, the order rotating from round to round; *best s* is the best round, "
    "*CPU s* that round's CPU time (above the wall time: more than one thread ran), *its time over "
    "lexoran-t1's* the median over the rounds of the row's time over lexoran-t1's in the same round "
    "(least–greatest in brackets), so above 1 means lexoran on one thread is faster; *CPU time over "
    "lexoran-t1's* the same with CPU times, steadier when other jobs load the machine (meaningless "
    "for rows that run on several threads). The targets are read from the wall times.",
    "Queries: the query strings to the top-10 documents as strings, in the same process after the "
    "builds, in rounds the same way; lexoran: `model.search(tokens of the queries, 10, threads=t)` "
    "then the documents by index; bm25s: `bm25s.tokenize` then `retrieve` (numpy backend); "
    "bm25-turbo and rank-bm25 answer one query a call (rank-bm25 the first 100 queries, its times "
    "scaled to the whole list). *top-10 overlap*: mean share of lexoran's "
    "top-10 documents that the row also returns (ties at the tenth place and other tokenizers make "
    "it less than 100 %).",
    "Memory: a fresh process per row loads the texts, builds on the first 2,000 (imports, first "
    "allocations), then builds on all of them; *peak MB* is the process's resident high-water mark "
    "(VmHWM, reset through /proc/self/clear_refs just before the build) minus the resident memory "
    "just before it: `ru_maxrss` would be the same figure but for the parent's peak, which Linux "
    "carries into it across the fork and exec that start the process. *kept MB* the resident memory after it (garbage collected, "
    "malloc_trim) minus the same. *lexoran-lists* is the token-list path the text build replaces: "
    "the reference tokens as Python lists, then `set_model`.",
    "Peers on one thread (OMP/NUMBA/RAYON_NUM_THREADS=1 and the like); lexoran-t1 and lexoran-tN "
    "pass threads=1 and threads=N (N = every core of the process). *Every core*: a second process "
    "in which bm25-turbo's thread pool (rayon) may use every core, against lexoran-tN; bm25s and "
    "rank-bm25 have no threads of their own for these calls.",
]


def markdown(report: dict) -> str:
    m, v = machine(), versions()
    lines = [
        "# From text: index and queries from raw strings",
        "",
        f"Commit {git_rev()}, {report['started']}; {m['cpu']}, {m['cores']} cores (shared with other "
        f"jobs), {m['memory_gib']} GiB. " + ", ".join(f"{k} {val}" for k, val in v.items() if val) + ".",
        "",
        f"lexoran's text path: {lexoran_path(report['native'])}.",
        "",
        "## Targets",
        "",
        "| target | corpus | goal | figure (median, range over rounds) | |",
        "|---|---|---:|---:|---|",
        *target_rows(report),
        "",
    ]
    for corpus, entry in report["corpora"].items():
        info, side = entry["info"], entry["side_by_side"]
        lines += [f"## {corpus}: {info['docs']:,} texts", "",
                  f"{info['kind']}; {info['characters'] / 1e6:,.1f} M characters; {info['queries']:,} queries "
                  f"of {info['query_characters_mean']:.0f} characters on average.", ""]
        lines += side_lines(side, "Peers on one thread")
        if "every_core" in entry:
            lines += side_lines(entry["every_core"], "Every core")
        if entry.get("memory"):
            lines += ["Peak memory of the build, a fresh process each:", "", *memory_table(entry["memory"]), ""]
    lines += ["## How it is measured", "", *[f"- {x}" for x in METHOD], "",
              f"The run took {report['seconds']:.0f} s.", ""]
    return "\n".join(lines)


def summary_lines(corpus: str, entry: dict) -> list[str]:
    out = []
    for group in ("side_by_side", "every_core"):
        side = entry.get(group)
        if side is None:
            continue
        if "error" in side:
            out.append(f"{group} ERROR {side['error']}")
            continue
        for kind in ("build", "query"):
            rows = side[kind]
            out.append(f"{kind}: " + ", ".join(
                f"{n} {r['best_s']:.2f} s ({fmt_ratio(ratio(rows, n, side['base']))})" for n, r in rows.items()))
    for name, r in entry.get("memory", {}).items():
        out.append(f"memory {name}: " + (r["error"] if "error" in r else
                                         f"peak {r['peak_mb']:,.0f} MB, kept {r['kept_mb']:,.0f} MB"))
    return out
