"""Cross-checks of answers between systems, on the same corpus, parameters and queries.

lexoran's BM25L and BM25Plus against rank-bm25's, and lexoran's BM25 against bm25s 'lucene'.
Where scores differ, the differences are traced from the outputs alone (idf formula, weight of
documents with and without the term) and whole-query scores are rebuilt with them.
"""

from __future__ import annotations

import math
from collections import Counter

import corpora
from systems import B, K1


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


def crosscheck(data: str, check_queries: int) -> dict:
    """lexoran vs rank-bm25 on BM25L and BM25Plus, and lexoran BM25 vs bm25s 'lucene' -- on the
    same corpus and parameters; queries are cut to corpus terms (the first check_queries that
    keep any)."""
    import numpy as np
    import lexoran
    import rank_bm25
    import bm25s

    corpus, queries = corpora.load_lists(data)
    present = set()
    for d in corpus:
        present.update(d)
    queries = [q for q in ([t for t in q if t in present] for q in queries) if q][:check_queries]
    n = len(corpus)
    counts = [Counter(d) for d in corpus]
    df = Counter()
    for c in counts:
        df.update(c.keys())
    out = {"docs": n, "queries": len(queries)}

    pairs = [("BM25L", 0.5), ("BM25Plus", 1.0)]
    for name, delta in pairs:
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
