"""Side-by-side benchmark of lexoran against rank-bm25, bm25s (numpy and numba) and tantivy.

    python bench/run.py            # full run: Zipf 10k, 100k, 1M documents + stdlib docstrings
    python bench/run.py --quick    # smoke run: Zipf 10k only (also LEXORAN_BENCH_QUICK=1)

Every (corpus, system) pair runs in a fresh subprocess: it builds the corpus's token
lists, records its resident memory, builds the model, records the memory again, then
times top-10 retrieval. All systems get the same token lists and the same queries and
run on one thread. Results go to bench/results/ (JSON, Markdown, PNG chart).
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import json
import math
import os
import platform
import subprocess
import sys
import tempfile
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import corpora  # noqa: E402

K1, B = 1.5, 0.75
TOPK = 10
WARMUP_QUERIES = 20
BATCH_REPEATS = 10         # passes over the query batch at most (3 at least, budget allowing)
BATCH_REPEAT_SECONDS = 5.0  # past 3 passes, repeat only while the passes stay this short in all
AGREEMENT_QUERIES = 100
PAIRED_SLICE_SECONDS = 0.4  # side-by-side rounds: the slowest system spends about this long per slice
PAIRED_ROUNDS = 40          # at most; fewer when the corpus's query budget runs out

SINGLE_THREAD_ENV = {
    "OMP_NUM_THREADS": "1",
    "MKL_NUM_THREADS": "1",
    "OPENBLAS_NUM_THREADS": "1",
    "NUMBA_NUM_THREADS": "1",
    "RAYON_NUM_THREADS": "1",
    "VECLIB_MAXIMUM_THREADS": "1",
    "NUMEXPR_NUM_THREADS": "1",
    "TQDM_DISABLE": "1",
}

SYSTEMS = ["lexoran", "bm25s", "bm25s-numba", "rank-bm25", "tantivy"]
PEERS = SYSTEMS[1:]

VARIANTS = {
    "lexoran": "BM25, k1=1.5, b=0.75; idf ln(N+1) - ln(df+0.5); weight (k1+1)*tf/(tf+k1*(1-b+b*dl/avgdl)); "
               "exact float64 top-10 (get_topk, one batch)",
    "bm25s": "method='lucene', k1=1.5, b=0.75: the same idf, weight without the (k1+1) factor "
             "(same ranking, float32 scores); retrieve(backend_selection='numpy', n_threads=0)",
    "bm25s-numba": "as bm25s, BM25(backend='numba'), retrieve(backend_selection='numba', n_threads=0); "
                   "JIT compiled during warm-up",
    "rank-bm25": "BM25Okapi, k1=1.5, b=0.75, epsilon=0.25: idf ln((N-df+0.5)/(df+0.5)) floored at "
                 "epsilon*mean idf (ranking differs slightly); get_top_n per query (pure Python + numpy)",
    "tantivy": "BM25 with k1=1.2, b=0.75 fixed (not settable from Python), same idf as lexoran, "
               "document lengths quantised to one byte; whitespace tokenizer, freq-only postings, "
               "in-RAM index, writer num_threads=1; term disjunction (boolean Should) per query",
}


# ---------------------------------------------------------------- memory helpers

def _status_kb(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def rss_mb() -> float:
    return _status_kb("VmRSS") / 1024.0


def hwm_mb() -> float:
    return _status_kb("VmHWM") / 1024.0


def reset_peak() -> bool:
    """Reset the process's resident-memory high-water mark (Linux >= 4.0)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


_LIBC = None


def release_free_memory() -> None:
    """Collect garbage and hand free malloc memory back to the OS, so that RSS shows
    what is still in use (the same treatment for every system)."""
    global _LIBC
    gc.collect()
    try:
        if _LIBC is None:
            _LIBC = ctypes.CDLL("libc.so.6")
        _LIBC.malloc_trim(0)
    except OSError:
        pass


# ---------------------------------------------------------------- the systems

class System:
    name = ""
    batch = True  # one call for the whole query batch (else one call per query)

    def build(self, corpus):
        raise NotImplementedError

    def finish_build(self):
        """Drop builder-only state after the timed build (kept out of the timing)."""

    def search(self, queries):
        """Top-10 document indices for every query (list of lists)."""
        raise NotImplementedError

    def drop(self):
        pass


class Lexoran(System):
    name = "lexoran"

    def __init__(self):
        import lexoran
        self.mod = lexoran
        self.m = None

    def build(self, corpus):
        m = self.mod.BM25()
        m.set_model(corpus, K1, B)
        self.m = m

    def search(self, queries):
        _scores, indices = self.m.get_topk(queries, TOPK)
        return indices

    def drop(self):
        self.m = None


class Bm25s(System):
    name = "bm25s"
    backend = "numpy"

    def __init__(self):
        import bm25s
        self.mod = bm25s
        self.r = None

    def build(self, corpus):
        r = self.mod.BM25(k1=K1, b=B, method="lucene", backend=self.backend)
        r.index(corpus, show_progress=False)
        self.r = r

    def search(self, queries):
        res = self.r.retrieve(queries, k=TOPK, show_progress=False, n_threads=0,
                              backend_selection=self.backend)
        return res.documents.tolist()

    def drop(self):
        self.r = None


class Bm25sNumba(Bm25s):
    name = "bm25s-numba"
    backend = "numba"


class RankBm25(System):
    name = "rank-bm25"
    batch = False

    def __init__(self):
        import rank_bm25
        self.mod = rank_bm25
        self.m = None
        self.ids = None

    def build(self, corpus):
        self.m = self.mod.BM25Okapi(corpus, k1=K1, b=B, epsilon=0.25)
        self.ids = list(range(len(corpus)))

    def search_one(self, query):
        return self.m.get_top_n(query, self.ids, n=TOPK)

    def drop(self):
        self.m = None


class Tantivy(System):
    name = "tantivy"
    batch = False

    def __init__(self):
        import tantivy
        self.mod = tantivy
        self.index = None
        self.searcher = None
        self.bases = None

    def build(self, corpus):
        t = self.mod
        sb = t.SchemaBuilder()
        sb.add_text_field("body", tokenizer_name="whitespace", index_option="freq")
        schema = sb.build()
        index = t.Index(schema)  # no path: the index lives in RAM
        writer = index.writer(heap_size=256_000_000, num_threads=1)
        Document = t.Document
        add = writer.add_document
        for doc in corpus:
            add(Document(body=" ".join(doc)))
        writer.commit()
        writer.wait_merging_threads()
        index.reload()
        self.schema = schema
        self.index = index
        self.searcher = index.searcher()
        self._Should = t.Occur.Should
        self._term = t.Query.term_query
        self._bool = t.Query.boolean_query
        # Documents are numbered in insertion order inside each segment; segments hold
        # consecutive ranges when one thread indexes. Map addresses back to indices by
        # segment sizes, checked against a probe below.
        self.bases = None

    def _query(self, tokens):
        s, term, should = self.schema, self._term, self._Should
        return self._bool([(should, term(s, "body", tok, index_option="freq")) for tok in tokens])

    def search_one(self, query):
        hits = self.searcher.search(self._query(query), TOPK, count=False).hits
        return [(a.segment_ord, a.doc) for _score, a in hits]

    def explain(self, query):
        q = self._query(query)
        hits = self.searcher.search(q, 1).hits
        if not hits:
            return None
        return json.loads(q.explain(self.searcher, hits[0][1]).to_json())

    def drop(self):
        self.searcher = None
        self.index = None


SYSTEM_CLASSES = {c.name: c for c in (Lexoran, Bm25s, Bm25sNumba, RankBm25, Tantivy)}


# ---------------------------------------------------------------- worker

def run_queries(sysobj: System, queries, budget_s: float):
    """Warm up, then time top-10 retrieval. Batch systems get the whole batch in one call
    (best of up to BATCH_REPEATS passes: short passes are repeated more, since one burst of
    load on a shared machine can spoil a pass); per-query systems are timed over as many
    queries as fit in the budget (all of them when it allows)."""
    warm = queries[:WARMUP_QUERIES]
    if sysobj.batch:
        sysobj.search(warm)
        best = math.inf
        first = None
        spent = 0.0
        for rep in range(BATCH_REPEATS):
            t0 = time.perf_counter()
            out = sysobj.search(queries)
            dt = time.perf_counter() - t0
            best = min(best, dt)
            spent += dt
            if first is None:
                first = out
            if spent + dt > budget_s or (rep + 1 >= 3 and spent + dt > BATCH_REPEAT_SECONDS):
                break
        return {"queries_timed": len(queries), "seconds": best, "repeats": rep + 1,
                "top10": [list(map(int, x)) for x in first[:AGREEMENT_QUERIES]]}
    for q in warm:
        sysobj.search_one(q)
    out = []
    t0 = time.perf_counter()
    for i, q in enumerate(queries):
        out.append(sysobj.search_one(q))
        if i >= WARMUP_QUERIES and time.perf_counter() - t0 > budget_s:
            break
    dt = time.perf_counter() - t0
    top = out[:AGREEMENT_QUERIES]
    return {"queries_timed": len(out), "seconds": dt, "repeats": 1,
            "top10": [list(x) for x in top] if sysobj.name != "tantivy" else None}


def worker(args) -> dict:
    sysobj = SYSTEM_CLASSES[args.system]()  # imports happen here, before any measurement
    vocab, ids, offsets, qids, qoff = corpora.load_npz(args.data)
    corpus = corpora.to_lists(vocab, ids, offsets)
    queries = corpora.to_lists(vocab, qids, qoff)
    del ids, offsets, qids, qoff
    release_free_memory()

    res: dict = {"system": args.system}
    rss0 = rss_mb()
    peak_ok = reset_peak()
    t0 = time.perf_counter()
    sysobj.build(corpus)
    build_s = time.perf_counter() - t0
    peak = hwm_mb()
    release_free_memory()
    rss1 = rss_mb()
    res.update(build_s=build_s, rss_before_mb=rss0, build_peak_mb=peak - rss0 if peak_ok else None,
               kept_mb=rss1 - rss0)

    # Extra builds for small corpora (best-of timing); memory comes from the first build.
    extra = []
    while args.build_repeat and sum(extra) + build_s < args.build_repeat and len(extra) < 2:
        sysobj.drop()
        release_free_memory()
        t0 = time.perf_counter()
        sysobj.build(corpus)
        extra.append(time.perf_counter() - t0)
    if extra:
        res["build_s_all"] = [build_s] + extra
        res["build_s"] = min([build_s] + extra)

    if args.system == "tantivy":
        try:
            res["explain"] = sysobj.explain(queries[0])
            res["segments"] = sysobj.searcher.num_segments
        except Exception as exc:  # noqa: BLE001
            res["explain"] = f"unavailable: {exc!r}"

    q = run_queries(sysobj, queries, args.query_budget)
    res.update(q)
    res["qps"] = q["queries_timed"] / q["seconds"] if q["seconds"] > 0 else None
    res["rss_after_queries_mb"] = rss_mb() - rss0
    return res


def _answer(sysobj: System, queries) -> float:
    t0 = time.perf_counter()
    if sysobj.batch:
        sysobj.search(queries)
    else:
        for q in queries:
            sysobj.search_one(q)
    return time.perf_counter() - t0


def paired(args) -> dict:
    """All systems in one process, answering the same queries one after another.

    Load on a shared machine comes in bursts that last seconds; timings taken in separate
    processes minutes apart can differ by a third for that alone. Here every round hands each
    system its next slice of queries, in turn (the order alternates), so the two timings a ratio
    compares are a fraction of a second apart; the median over the rounds is reported. Batch
    systems get long slices (the whole list when the slowest of them answers it within a second,
    so that their caches warm up as in a long batch); one-query-at-a-time systems get a slice
    their slowest answers in about PAIRED_SLICE_SECONDS."""
    names = args.systems.split(",")
    systems = {name: SYSTEM_CLASSES[name]() for name in names}
    vocab, ids, offsets, qids, qoff = corpora.load_npz(args.data)
    corpus = corpora.to_lists(vocab, ids, offsets)
    queries = corpora.to_lists(vocab, qids, qoff)
    del ids, offsets, qids, qoff
    for sysobj in systems.values():
        sysobj.build(corpus)
    del corpus
    gc.collect()
    warm = queries[:WARMUP_QUERIES]
    per_query = {}
    for name, sysobj in systems.items():
        _answer(sysobj, warm)  # JIT compilation, caches
        per_query[name] = _answer(sysobj, warm) / len(warm)

    def slice_size(batch: bool, seconds: float) -> int:
        slowest = max((t for n, t in per_query.items() if systems[n].batch == batch), default=None)
        return max(5, min(len(queries), int(seconds / slowest))) if slowest else 0

    sizes = {True: slice_size(True, 1.0), False: slice_size(False, PAIRED_SLICE_SECONDS)}
    starts = {True: 0, False: 0}
    rounds = []
    t0 = time.perf_counter()
    for r in range(PAIRED_ROUNDS):
        chunks = {}
        for batch, size in sizes.items():
            chunks[batch] = [queries[(starts[batch] + i) % len(queries)] for i in range(size)]
            starts[batch] = (starts[batch] + size) % len(queries)
        order = names if r % 2 == 0 else names[::-1]
        seconds_per_query = {}
        for name in order:
            chunk = chunks[systems[name].batch]
            seconds_per_query[name] = _answer(systems[name], chunk) / len(chunk)
        rounds.append(seconds_per_query)
        if time.perf_counter() - t0 > args.query_budget and len(rounds) >= 5:
            break
    out = {"slice_queries": {"batch": sizes[True], "one_at_a_time": sizes[False]}, "rounds": len(rounds),
           "qps_ratio": {}, "qps_ratio_range": {}}
    for name in names:
        if name == "lexoran":
            continue
        ratios = sorted(rd[name] / rd["lexoran"] for rd in rounds)
        mid = len(ratios) // 2
        median = ratios[mid] if len(ratios) % 2 else (ratios[mid - 1] + ratios[mid]) / 2
        out["qps_ratio"][name] = median
        out["qps_ratio_range"][name] = [ratios[0], ratios[-1]]
    return out


# ---------------------------------------------------------------- cross-checks (worker side)

def _rel(a: float, b: float) -> float:
    if a == b:
        return 0.0
    if math.isnan(a) or math.isnan(b):
        return math.inf
    return abs(a - b) / max(abs(a), abs(b))


IDF_CANDIDATES = {
    "ln(N+1) - ln(df+0.5)": lambda n, d: math.log(n + 1) - math.log(d + 0.5),
    "ln((N+1)/df)": lambda n, d: math.log((n + 1) / d),
    "ln((N-df+0.5)/(df+0.5))": lambda n, d: math.log((n - d + 0.5) / (d + 0.5)),
    "ln(1+(N-df+0.5)/(df+0.5))": lambda n, d: math.log(1 + (n - d + 0.5) / (d + 0.5)),
}


def diagnose(lx, rb, corpus, counts, df, queries, rb_all) -> dict:
    """Find out, from outputs only, how a rank-bm25 model's scores differ from lexoran's:
    which idf formula its idf table follows, and how its per-term weight (single-term
    score / its idf) relates to lexoran's (single-term score / lexoran idf), split by
    whether the document holds the term. Then rebuild whole-query scores from lexoran's
    weights with the differences found and compare again."""
    import numpy as np

    n = len(corpus)
    diag: dict = {}
    rb_idf = getattr(rb, "idf", {})
    lx_idf = lx.idf
    idf_match = {}
    for label, fn in IDF_CANDIDATES.items():
        idf_match[label] = max(_rel(rb_idf.get(t, math.nan), fn(n, c)) for t, c in df.items())
    best_idf = min(idf_match, key=idf_match.get)
    diag["rank_bm25_idf_formula"] = best_idf if idf_match[best_idf] < 1e-14 else "none of the candidates"
    diag["rank_bm25_idf_vs_candidates_max_rel"] = idf_match
    diag["idf_differs"] = idf_match["ln(N+1) - ln(df+0.5)"] >= 1e-14

    terms = sorted({t for q in queries for t in q})[:200]
    lx_single = lx.get_scores([[t] for t in terms])
    same_present, tf_present, same_absent, zero_absent = [], [], [], []
    for t, s in zip(terms, lx_single):
        r = rb.get_scores([t])
        li, ri = lx_idf[t], rb_idf.get(t, 0.0)
        if li == 0 or ri == 0:
            continue
        for d in range(n):
            f = counts[d].get(t, 0)
            lw, rw = s[d] / li, float(r[d]) / ri
            if f:
                same_present.append(_rel(rw, lw))
                tf_present.append(_rel(rw, f * lw))
            else:
                same_absent.append(_rel(rw, lw))
                zero_absent.append(rw == 0.0)
    present_tf = bool(tf_present) and max(tf_present) < 1e-12 <= max(same_present)
    absent_zero = bool(zero_absent) and all(zero_absent) and max(same_absent) >= 1e-12
    diag["weight_docs_with_term"] = {
        "max_rel_vs_lexoran_weight": max(same_present) if same_present else None,
        "max_rel_vs_tf_times_lexoran_weight": max(tf_present) if tf_present else None,
        "finding": "rank-bm25 weight = tf x lexoran weight" if present_tf else
                   ("same weight" if same_present and max(same_present) < 1e-12 else "differs otherwise"),
    }
    diag["weight_docs_without_term"] = {
        "max_rel_vs_lexoran_weight": max(same_absent) if same_absent else None,
        "rank_bm25_all_zero": all(zero_absent) if zero_absent else None,
        "finding": "rank-bm25 gives 0 (lexoran: (k1+1)*delta/(delta+k1) x idf)" if absent_zero else
                   ("same weight" if same_absent and max(same_absent) < 1e-12 else "differs otherwise"),
    }

    # Rebuild whole-query scores: rank-bm25's idf, lexoran's weight, tf factor and zero
    # for absent documents where those were found.
    cache: dict = {}
    worst = 0.0
    for qi, q in enumerate(queries):
        acc = np.zeros(n)
        for t in q:
            if t not in cache:
                w = np.asarray(lx.get_scores([[t]])[0], dtype=np.float64) / lx_idf[t]
                f = np.fromiter((c.get(t, 0) for c in counts), dtype=np.float64, count=n)
                if present_tf:
                    w = np.where(f > 0, f * w, w)
                if absent_zero:
                    w = np.where(f > 0, w, 0.0)
                cache[t] = w * rb_idf.get(t, 0.0)
            acc = acc + cache[t]
        r = rb_all[qi]
        denom = np.maximum(np.abs(acc), np.abs(r))
        with np.errstate(invalid="ignore", divide="ignore"):
            rel = np.where(acc == r, 0.0, np.abs(acc - r) / denom)
        worst = max(worst, float(rel.max()))
    diag["scores_max_rel_after_modelling_differences"] = worst
    return diag


def crosscheck(args) -> dict:
    """lexoran vs rank-bm25 on BM25L (and BM25Plus when lexoran has it), and lexoran BM25
    vs bm25s 'lucene' -- on the same corpus, parameters and queries of corpus terms."""
    import numpy as np
    import lexoran
    import rank_bm25
    import bm25s

    vocab, ids, offsets, qids, qoff = corpora.load_npz(args.data)
    corpus = corpora.to_lists(vocab, ids, offsets)
    queries = corpora.to_lists(vocab, qids, qoff)
    present = set()
    for d in corpus:
        present.update(d)
    queries = [q for q in ([t for t in q if t in present] for q in queries) if q][: args.check_queries]
    n = len(corpus)
    counts = [Counter(d) for d in corpus]
    df = Counter()
    for c in counts:
        df.update(c.keys())
    out = {"docs": n, "queries": len(queries)}

    pairs = [("BM25L", 0.5), ("BM25Plus", 1.0)]
    for name, delta in pairs:
        if not hasattr(lexoran, name):
            out[name] = {"skipped": f"lexoran has no {name} yet"}
            continue
        rec: dict = {"k1": K1, "b": B, "delta": delta}
        lx = getattr(lexoran, name)()
        lx.set_model(corpus, K1, B, delta)
        rb = getattr(rank_bm25, name)(corpus, k1=K1, b=B, delta=delta)

        # idf: rank-bm25's idf table against ln(N+1) - ln(df+0.5) and lexoran's idf.
        formula = {t: math.log(n + 1) - math.log(c + 0.5) for t, c in df.items()}
        rb_idf = getattr(rb, "idf", None)
        if isinstance(rb_idf, dict):
            rec["idf_rank_bm25_vs_formula_max_rel"] = max(_rel(rb_idf.get(t, math.nan), v) for t, v in formula.items())
            rec["idf_rank_bm25_bit_identical"] = all(rb_idf.get(t) == v for t, v in formula.items())
        lx_idf = lx.idf
        rec["idf_lexoran_vs_formula_max_rel"] = max(_rel(lx_idf.get(t, math.nan), v) for t, v in formula.items())

        # Scores of whole queries.
        lx_scores = lx.get_scores(queries)
        worst = 0.0
        worst_at = None
        rb_all = []
        for qi, q in enumerate(queries):
            r = np.asarray(rb.get_scores(q), dtype=np.float64)
            rb_all.append(r)
            a = np.asarray(lx_scores[qi], dtype=np.float64)
            denom = np.maximum(np.abs(a), np.abs(r))
            with np.errstate(invalid="ignore", divide="ignore"):
                rel = np.where(a == r, 0.0, np.abs(a - r) / denom)
            j = int(np.argmax(rel))
            if rel[j] > worst:
                worst, worst_at = float(rel[j]), (qi, j, float(a[j]), float(r[j]))
        rec["scores_max_rel"] = worst
        if worst_at:
            rec["scores_worst"] = {"query": queries[worst_at[0]], "doc": worst_at[1],
                                   "lexoran": worst_at[2], "rank_bm25": worst_at[3]}

        if worst > 1e-12:
            rec["diagnosis"] = diagnose(lx, rb, corpus, counts, df, queries, rb_all)
        out[name] = rec

    # lexoran BM25 vs bm25s 'lucene': same ranking function up to the factor (k1 + 1).
    lx = lexoran.BM25()
    lx.set_model(corpus, K1, B)
    r = bm25s.BM25(k1=K1, b=B, method="lucene")
    r.index(corpus, show_progress=False)
    lx_scores = lx.get_scores(queries[:100])
    worst = 0.0
    for qi, q in enumerate(queries[:100]):
        a = np.asarray(lx_scores[qi]) / (K1 + 1)
        s = np.asarray(r.get_scores(q), dtype=np.float64)
        denom = np.maximum(np.abs(a), np.abs(s))
        with np.errstate(invalid="ignore", divide="ignore"):
            rel = np.where(a == s, 0.0, np.abs(a - s) / denom)
        worst = max(worst, float(rel.max()))
    out["BM25_vs_bm25s_lucene"] = {"queries": min(100, len(queries)),
                                   "max_rel_lexoran_over_k1plus1_vs_bm25s_float32": worst}
    return out


# ---------------------------------------------------------------- parent

def git_rev() -> str:
    try:
        return subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except Exception:  # noqa: BLE001
        return "unknown"


def versions() -> dict:
    from importlib import metadata
    out = {"python": sys.version.split()[0]}
    for pkg in ("lexoran", "bm25s", "numba", "rank-bm25", "tantivy", "numpy", "scipy"):
        try:
            out[pkg] = metadata.version(pkg)
        except metadata.PackageNotFoundError:
            out[pkg] = None
    return out


def machine() -> dict:
    model = platform.processor()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = None
    try:
        with open("/proc/meminfo") as f:
            mem = round(int(f.readline().split()[1]) / 1024 / 1024, 1)
    except OSError:
        pass
    return {"cpu": model, "cores": os.cpu_count(), "memory_gib": mem, "platform": platform.platform(),
            "openblas_coretype": os.environ.get("OPENBLAS_CORETYPE")}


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


def overlap(a, b) -> float | None:
    if not a or not b:
        return None
    n = min(len(a), len(b))
    tot = 0.0
    for x, y in zip(a[:n], b[:n]):
        tot += len(set(x) & set(y)) / max(1, len(x))
    return tot / n


def fmt(v, pattern=".2f", none="—"):
    if v is None or (isinstance(v, float) and math.isnan(v)):
        return none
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
    lines.append("Everything runs on one thread; each (corpus, system) pair in a fresh process, then all "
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


def chart(report: dict, path: str) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.ticker import FuncFormatter, NullFormatter

    ratios = report["ratios"]
    datasets = list(ratios)
    panels = [("build_speed", "model build speed (× faster)", {"bm25s": 3}),
              ("qps", "top-10 queries/s, one thread (× faster)", {"bm25s": 5, "bm25s-numba": 2, "tantivy": 1,
                                                                   "rank-bm25": 500}),
              ("build_peak_memory", "peak build memory (× of peer, lower is better)", {"bm25s": 2})]
    colors = {"bm25s": "#1f77b4", "bm25s-numba": "#17becf", "rank-bm25": "#ff7f0e", "tantivy": "#2ca02c"}
    fig, axes = plt.subplots(1, 3, figsize=(16, 5.2))
    width = 0.8 / len(PEERS)
    for ax, (key, title, targets) in zip(axes, panels):
        for pi, peer in enumerate(PEERS):
            xs, ys = [], []
            for di, ds in enumerate(datasets):
                v = ratios[ds].get(peer, {}).get(key)
                if v:
                    xs.append(di + (pi - (len(PEERS) - 1) / 2) * width)
                    ys.append(v)
            bars = ax.bar(xs, ys, width, label=peer, color=colors[peer])
            for bx, by in zip(xs, ys):
                ax.annotate(f"{by:.3g}", (bx, by), ha="center", va="bottom", fontsize=7, rotation=90,
                            xytext=(0, 2), textcoords="offset points")
            del bars
        ax.axhline(1.0, color="black", lw=0.8)
        for peer, tgt in targets.items():
            ax.axhline(tgt, color=colors[peer], lw=0.8, ls="--")
        ax.set_yscale("log")
        lo, hi = ax.get_ylim()
        ax.set_ylim(min(lo, 0.8), hi * 2.2)
        ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _pos: f"{v:g}"))
        ax.yaxis.set_minor_formatter(NullFormatter())
        for di, ds in enumerate(datasets):
            skipped = [p for p in PEERS if p not in ratios[ds]]
            if skipped:
                ax.annotate("not run: " + ", ".join(skipped), (di, min(lo, 0.8)), ha="center", va="bottom",
                            fontsize=7, xytext=(0, 3), textcoords="offset points", color="#555")
        ax.set_xticks(range(len(datasets)))
        ax.set_xticklabels(datasets)
        ax.set_title(title, fontsize=10)
        ax.grid(axis="y", which="both", alpha=0.25)
    axes[0].legend(fontsize=8, loc="best")
    fig.suptitle("lexoran / peer (dashed lines: targets)", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def parent(args) -> int:
    quick = args.quick or os.environ.get("LEXORAN_BENCH_QUICK", "") not in ("", "0")
    sizes = {"10k": 10_000, "100k": 100_000, "1M": 1_000_000}
    if args.sizes:
        chosen = [s.strip() for s in args.sizes.split(",") if s.strip()]
    elif quick:
        chosen = ["10k"]
    else:
        chosen = ["10k", "100k", "1M", "stdlib"]
    systems = args.systems.split(",") if args.systems else SYSTEMS
    out_dir = args.out or os.path.join(HERE, "results", "quick" if quick else "")
    os.makedirs(out_dir, exist_ok=True)

    report: dict = {
        "meta": {"git": git_rev(), "versions": versions(), "machine": machine(), "quick": quick,
                 "started": time.strftime("%Y-%m-%d %H:%M:%S"), "threads_env": SINGLE_THREAD_ENV},
        "method": [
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
            "threads: " + ", ".join(f"{k}={v}" for k, v in SINGLE_THREAD_ENV.items())
            + "; tantivy's writer num_threads=1 (its segment merges still run on a background thread).",
        ],
        "datasets": {}, "results": {}, "side_by_side": {}, "crosscheck": {},
    }
    tmpdir = tempfile.mkdtemp(prefix="lexoran-bench-")
    t_start = time.perf_counter()
    try:
        for ds in chosen:
            t0 = time.perf_counter()
            if ds == "stdlib":
                vocab, ids, off, qids, qoff, info = corpora.stdlib()
            else:
                vocab, ids, off, qids, qoff, info = corpora.synthetic(sizes[ds])
            data = os.path.join(tmpdir, f"{ds}.npz")
            corpora.save_npz(data, vocab, ids, off, qids, qoff)
            info["distinct_terms"] = int(len(set(ids.tolist()))) if len(ids) < 10_000_000 else None
            del vocab, ids, off, qids, qoff
            report["datasets"][ds] = info
            print(f"== {ds}: {info['docs']:,} docs, {info['tokens']:,} tokens "
                  f"(prepared in {time.perf_counter() - t0:.1f} s)", flush=True)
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
                budget = args.query_budget
                repeat = args.build_repeat if info["docs"] <= 20_000 else 0.0
                res = spawn(["--worker", "--system", s, "--data", data, "--query-budget", str(budget),
                             "--build-repeat", str(repeat)], timeout=args.timeout)
                per[s] = res
                if "error" in res:
                    print(f"   {s:12s} ERROR {res['error']}", flush=True)
                else:
                    print(f"   {s:12s} build {res['build_s']:8.3f} s  qps {res['qps']:12,.1f} "
                          f"({res['queries_timed']} q)  peak {fmt(res['build_peak_mb'], '8.1f')} MB  "
                          f"kept {res['kept_mb']:8.1f} MB  [{res['wall_s']:.0f} s]", flush=True)
            report["results"][ds] = per
            together = [s for s in systems if "error" not in per.get(s, {"error": 1}) and "skipped" not in per[s]]
            if "lexoran" in together and len(together) > 1:
                side = spawn(["--paired", "--systems", ",".join(together), "--data", data,
                              "--query-budget", str(args.paired_budget)], timeout=args.timeout)
                report["side_by_side"][ds] = side
                if "error" in side:
                    print(f"   side by side ERROR {side['error']}", flush=True)
                else:
                    print(f"   side by side: {side['rounds']} rounds, slices {side['slice_queries']}; "
                          "QPS x " + ", ".join(f"{k} {v:,.2f}" for k, v in side["qps_ratio"].items())
                          + f"  [{side['wall_s']:.0f} s]", flush=True)
            if not args.no_check and ds in ("10k", "stdlib"):
                cc = spawn(["--crosscheck", "--data", data, "--check-queries", str(args.check_queries)],
                           timeout=args.timeout)
                report["crosscheck"][ds] = cc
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
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump(report, f, indent=1, default=str)
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write(markdown(report))
    try:
        chart(report, os.path.join(out_dir, "ratios.png"))
    except Exception as exc:  # noqa: BLE001
        print(f"chart not drawn: {exc!r}")
    print(f"\nresults written to {out_dir} (total {report['meta']['total_s']:.0f} s)")
    return 0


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


def crosscheck_lines(report: dict) -> list[str]:
    out: list[str] = []
    for ds, cc in report.get("crosscheck", {}).items():
        if "error" in cc:
            out.append(f"{ds}: ERROR {cc['error']}")
            continue
        for name in ("BM25L", "BM25Plus"):
            rec = cc.get(name, {})
            if "skipped" in rec:
                out.append(f"{ds} {name}: {rec['skipped']}")
                continue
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


TARGETS = [
    ("build speed vs bm25s", "bm25s", "build_speed", ">=", 3.0),
    ("top-10 QPS vs bm25s (numpy)", "bm25s", "qps", ">=", 5.0),
    ("top-10 QPS vs bm25s (numba)", "bm25s-numba", "qps", ">=", 2.0),
    ("top-10 QPS vs rank-bm25", "rank-bm25", "qps", ">=", 500.0),
    ("top-10 QPS vs tantivy", "tantivy", "qps", ">", 1.0),
    ("peak build memory vs bm25s", "bm25s", "build_peak_memory", "<=", 2.0),
]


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


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="smoke run: Zipf 10k only")
    ap.add_argument("--sizes", help="comma list of corpora: 10k,100k,1M,stdlib")
    ap.add_argument("--systems", help="comma list of systems (default: all)")
    ap.add_argument("--out", help="output directory (default bench/results, or bench/results/quick)")
    ap.add_argument("--query-budget", type=float, default=60.0, help="seconds of query timing per system")
    ap.add_argument("--build-repeat", type=float, default=10.0,
                    help="on small corpora, repeat the build while under this many seconds (best of 3)")
    ap.add_argument("--slow-limit", type=float, default=240.0, help="skip rank-bm25 at 100k above this build estimate")
    ap.add_argument("--timeout", type=float, default=1800.0, help="per-subprocess timeout in seconds")
    ap.add_argument("--paired-budget", type=float, default=30.0,
                    help="seconds of side-by-side query rounds per corpus")
    ap.add_argument("--check-queries", type=int, default=200)
    ap.add_argument("--no-check", action="store_true", help="skip the cross-checks")
    # internal
    ap.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--crosscheck", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--paired", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--system", help=argparse.SUPPRESS)
    ap.add_argument("--data", help=argparse.SUPPRESS)
    ap.add_argument("--result", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.worker or args.crosscheck or args.paired:
        res = worker(args) if args.worker else paired(args) if args.paired else crosscheck(args)
        with open(args.result, "w") as f:
            json.dump(res, f, default=str)
        return 0
    return parent(args)


if __name__ == "__main__":
    sys.exit(main())
