"""A deliberately naive reference for every model.

Plain Python, dense lists, one loop per formula and exactly the operand
grouping each formula is defined with. Python floats are IEEE doubles, so the
only places that need care are the ones where Python refuses to follow IEEE
(division by zero, log of zero or of a negative number); `div` and `ln` give
the IEEE answers there. Nothing here imports the extension module.
"""

import math
from collections import Counter

INF = math.inf
NAN = math.nan


def div(a, b):
    """a / b with IEEE semantics, including x / ±0.0."""
    a = float(a)
    b = float(b)
    if b != 0.0:
        return a / b
    if a != a or a == 0.0:
        return NAN
    return math.copysign(INF, a) * math.copysign(1.0, b)


def ln(x):
    """C's log(): -inf at zero, NaN below zero and for NaN."""
    x = float(x)
    if x != x:
        return NAN
    if x == 0.0:
        return -INF
    if x < 0.0:
        return NAN
    return math.log(x)


# --------------------------------------------------------------- statistics


class Stats:
    """What `init` leaves: document count, lengths, counts, df, avgdl."""

    def __init__(self, corpus):
        self.doc_n = len(corpus)
        self.dl = []
        self.freq = []
        self.df = {}
        total = 0
        for doc in corpus:
            total += len(doc)
            self.dl.append(len(doc))
            self.freq.append(dict(Counter(doc)))
            for t in set(doc):
                self.df[t] = self.df.get(t, 0.0) + 1.0
        self.avgdl = div(float(total), float(self.doc_n))

    def counts(self, term):
        return [float(f.get(term, 0)) for f in self.freq]


def base_idf(df, doc_n):
    return {t: ln(float(doc_n + 1)) - ln(d + 0.5) for t, d in df.items()}


def tfidf_idf(df, doc_n):
    return {t: ln(float(doc_n)) - ln(d + 1) for t, d in df.items()}


# ------------------------------------------------------------- tf weights
# Each takes the statistics and returns {term: [weight per document]}.


def tfidf_tf(st):
    return {t: [div(f, float(L)) for f, L in zip(st.counts(t), st.dl)] for t in st.df}


def bm25_tf(st, k, b):
    k1 = k + 1
    omb = 1 - b
    out = {}
    for t in st.df:
        vec = []
        for f, L in zip(st.counts(t), st.dl):
            vec.append(div(f * k1, f + (div(float(L) * b, st.avgdl) + omb) * k))
        out[t] = vec
    return out


def bm11_tf(st, k):
    k1 = k + 1
    return {
        t: [div(f * k1, f + div(float(L), st.avgdl) * k) for f, L in zip(st.counts(t), st.dl)]
        for t in st.df
    }


def bm15_tf(st, k):
    k1 = k + 1
    return {t: [div(f * k1, f + k) for f in st.counts(t)] for t in st.df}


def _norm(L, b, avgdl):
    # (dl × b) / avgdl + (1 − b)
    return div(float(L) * b, avgdl) + (1 - b)


def bm25l_tf(st, k, b, delta):
    out = {}
    for t in st.df:
        vec = []
        for f, L in zip(st.counts(t), st.dl):
            c = div(f, _norm(L, b, st.avgdl))
            u = c + delta
            vec.append(div((k + 1) * u, u + k))
        out[t] = vec
    return out


def bm25plus_tf(st, k, b, delta):
    out = {}
    for t in st.df:
        vec = []
        for f, L in zip(st.counts(t), st.dl):
            vec.append(div((k + 1) * f, f + k * _norm(L, b, st.avgdl)) + delta)
        out[t] = vec
    return out


# ------------------------------------------------------------------ BM25T


def compute_optimal_k(df, word, k, sum_log_c, eps, max_iter, trace=None):
    """The damped Newton iteration, step by step.

    `df` is only consulted once the iteration needs the target; a missing word
    raises KeyError at that point. `trace`, when a list, records "full" and
    "damped" for each step taken.
    """
    upper_bound = k
    alpha = 1.0
    i = 0
    while i != max_iter:
        if k > 1:
            g_value = div(k, k - 1) * ln(k)
            g_prime = div((k - 1) - ln(k), (k - 1) * (k - 1))
        else:
            g_value = k
            g_prime = 0.0
        if abs(g_prime) < eps:
            return k
        target = div(sum_log_c + 1, df[word])
        d = g_value - target
        f_value = d * d
        f_prime = (d + d) * g_prime
        if f_prime < eps:
            return k
        step = div(f_value, f_prime)
        k_new = k - step
        if abs(k_new - k) < eps:
            return k_new
        if abs(k_new - k) < upper_bound:
            upper_bound = abs(k_new - k)
            k = k_new
            if trace is not None:
                trace.append("full")
        else:
            alpha = alpha * 0.5
            k = k - alpha * step
            if trace is not None:
                trace.append("damped")
        i += 1
    return k


def bm25t_tf(st, k, b, eps, max_iter):
    """Returns (tf, optk_set)."""
    tf = {}
    optk = {}
    for t in st.df:
        counts = st.counts(t)
        s = 0.0
        for f, L in zip(counts, st.dl):
            # this sum groups the length norm as (dl / avgdl) × b
            c = div(f, div(float(L), st.avgdl) * b + (1 - b))
            if c > 0:
                s = ln(c) + s
        o = compute_optimal_k(st.df, t, k, s, eps, max_iter)
        optk[t] = o
        tf[t] = [div(f * (o + 1), f + o * _norm(L, b, st.avgdl)) for f, L in zip(counts, st.dl)]
    return tf, optk


# ------------------------------------------------------------------ BM25F


def fit(values, n, pad):
    values = list(values)[:n]
    return values + [pad] * (n - len(values))


class FieldModel:
    """BM25F built the way its `set_model` builds it on a fresh object."""

    def __init__(self, corpus, k, b, w):
        F = len(corpus)
        self.k = k
        self.b = fit(b, F, 0.75)
        self.w = fit(w, F, 1.0)
        self.field_dl = []
        self.field_avgdl = []
        self.field_df = []
        self.field_freq = []
        self.total_df = {}
        self.doc_n = 0
        for field in corpus:
            st = Stats(field)
            self.doc_n = st.doc_n
            self.field_dl.append(st.dl)
            self.field_avgdl.append(st.avgdl)
            self.field_df.append(st.df)
            self.field_freq.append(st.freq)
            for t, d in st.df.items():
                self.total_df[t] = self.total_df.get(t, 0.0) + d
        self.tf = {}
        self.idf = {}
        self.set_tf(F, k, self.b, self.w)
        self.set_idf()

    def set_tf(self, field_n, k, b, w):
        N = self.doc_n
        for i in range(field_n):
            for t in self.field_df[i]:
                v = []
                for d in range(N):
                    c = float(self.field_freq[i][d].get(t, 0))
                    v.append(div(c * w[i], div(b[i] * float(self.field_dl[i][d]), self.field_avgdl[i]) + (1 - b[i])))
                if t in self.tf:
                    old = self.tf[t]
                    self.tf[t] = [v[d] + old[d] for d in range(N)]
                else:
                    self.tf[t] = v
        for t, vec in self.tf.items():
            self.tf[t] = [div((k + 1) * x, k + x) for x in vec]

    def set_idf(self):
        for t, d in self.total_df.items():
            self.idf[t] = ln(float(self.doc_n + 1)) - ln(d + 0.5)


# ---------------------------------------------------------------- scoring


def scores(doc_n, tf, idf, queries):
    out = []
    for q in queries:
        s = [0.0] * doc_n
        for tok in q:
            if tok not in tf:
                continue
            vec = tf[tok]
            weight = idf.get(tok, 0.0)
            for i in range(doc_n):
                s[i] = s[i] + vec[i] * weight
        out.append(s)
    return out


def rank(score_row):
    """Document indices in ranking order: higher first, NaN last, ties by index."""

    def key(i):
        x = score_row[i]
        if x != x:
            return (1, 0.0, i)
        return (0, -x, i)

    return sorted(range(len(score_row)), key=key)


def topk(doc_n, tf, idf, queries, n):
    """(scores, indices); None when n exceeds the document count."""
    matrix = scores(doc_n, tf, idf, queries)
    if n > doc_n:
        return None
    all_s, all_i = [], []
    for row in matrix:
        order = rank(row)[:n]
        all_s.append([row[i] for i in order])
        all_i.append(order)
    return all_s, all_i


# ----------------------------------------------------------- whole models


class Model:
    """A built single-field model: statistics plus the model's tf and idf."""

    def __init__(self, kind, corpus, **params):
        st = Stats(corpus)
        self.kind = kind
        self.params = params
        self.doc_n = st.doc_n
        self.dl = st.dl
        self.freq = st.freq
        self.df = st.df
        self.avgdl = st.avgdl
        self.optk_set = None
        if kind == "TFIDF":
            self.idf = tfidf_idf(st.df, st.doc_n)
            self.tf = tfidf_tf(st)
            return
        self.idf = base_idf(st.df, st.doc_n)
        if kind == "BM25":
            self.tf = bm25_tf(st, params["k"], params["b"])
        elif kind == "BM11":
            self.tf = bm11_tf(st, params["k"])
        elif kind == "BM15":
            self.tf = bm15_tf(st, params["k"])
        elif kind == "BM25L":
            self.tf = bm25l_tf(st, params["k"], params["b"], params["delta"])
        elif kind == "BM25Plus":
            self.tf = bm25plus_tf(st, params["k"], params["b"], params["delta"])
        elif kind == "BM25T":
            self.tf, self.optk_set = bm25t_tf(st, params["k"], params["b"], params["eps"], params["max_iter"])
        else:
            raise ValueError(kind)
