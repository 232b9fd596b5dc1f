"""Shared helpers: exact float comparison, model builders, hypothesis strategies."""

import math
import struct

import pytest
from hypothesis import strategies as st

import lexoran
import oracle

CLASS_ORDER = ["Base", "TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]
SINGLE_FIELD = ["TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T"]

BASE_ATTRS = ["doc_n", "avgdl", "dl", "df", "idf", "tf", "freq"]
OWN_ATTRS = {
    "Base": [],
    "TFIDF": [],
    "BM25": ["k", "b"],
    "BM11": ["k"],
    "BM15": ["k"],
    "BM25L": ["k", "b", "delta"],
    "BM25Plus": ["k", "b", "delta"],
    "BM25T": ["k", "b", "eps", "max_iter", "optk_set"],
    "BM25F": ["k", "b", "w", "field_avgdl", "field_dl", "total_df", "field_freq"],
}

# Keys of each model file, in the order they are written.
FILE_KEYS = {
    "TFIDF": ["dl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25": ["k", "b", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"],
    "BM11": ["k", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"],
    "BM15": ["k", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25L": ["k", "b", "delta", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25Plus": ["k", "b", "delta", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25T": ["k", "b", "eps", "max_iter", "optk_set", "dl", "avgdl", "doc_n", "freq", "df", "tf", "idf"],
    "BM25F": ["k", "b", "w", "doc_n", "field_dl", "field_avgdl", "field_freq", "field_df", "total_df", "tf", "idf"],
}
# ... and in the order they are read (BM25F reads in an order of its own).
READ_KEYS = dict(FILE_KEYS)
READ_KEYS["BM25F"] = ["k", "b", "w", "field_dl", "field_avgdl", "doc_n", "field_freq", "total_df", "field_df", "tf", "idf"]

# Members a file of each kind carries (what a load replaces).
FILE_ATTRS = {
    name: [a for a in keys if a != "field_df"] for name, keys in FILE_KEYS.items()
}

N_MESSAGE = "Parameter 'n' exceeds the document length."


# ------------------------------------------------------------- comparison


def bits(x):
    return struct.pack("<d", x)


def same_float(a, b):
    """Bit equality, except that any NaN equals any NaN (payloads may differ)."""
    if math.isnan(a) and math.isnan(b):
        return True
    return bits(a) == bits(b)


def describe(x):
    if isinstance(x, float):
        return f"{x!r} ({bits(x).hex()})"
    return repr(x)


def assert_same(actual, expected, where="value"):
    """Structural equality with floats compared bit for bit and types kept apart."""
    if isinstance(expected, float):
        assert type(actual) is float, f"{where}: expected a float, got {describe(actual)}"
        assert same_float(actual, expected), f"{where}: got {describe(actual)}, expected {describe(expected)}"
    elif isinstance(expected, bool) or isinstance(expected, int):
        assert type(actual) is type(expected), f"{where}: expected {type(expected).__name__}, got {describe(actual)}"
        assert actual == expected, f"{where}: got {actual!r}, expected {expected!r}"
    elif isinstance(expected, dict):
        assert type(actual) is dict, f"{where}: expected a dict, got {type(actual).__name__}"
        assert set(actual) == set(expected), f"{where}: keys {sorted(actual)} != {sorted(expected)}"
        for key in expected:
            assert_same(actual[key], expected[key], f"{where}[{key!r}]")
    elif isinstance(expected, (list, tuple)):
        assert type(actual) is type(expected), f"{where}: expected {type(expected).__name__}, got {type(actual).__name__}"
        assert len(actual) == len(expected), f"{where}: length {len(actual)} != {len(expected)}"
        for i, (a, e) in enumerate(zip(actual, expected)):
            assert_same(a, e, f"{where}[{i}]")
    else:
        assert actual == expected, f"{where}: got {actual!r}, expected {expected!r}"


def attrs_of(name):
    return BASE_ATTRS + OWN_ATTRS[name]


def state(obj):
    """Every attribute of an object, as fresh Python values."""
    name = type(obj).__name__
    return {a: getattr(obj, a) for a in attrs_of(name)}


def assert_state(obj, expected, where=None):
    assert_same(state(obj), expected, where or type(obj).__name__)


# ------------------------------------------------------------- builders

DEFAULTS = {
    "TFIDF": {},
    "BM25": {"k": 1.5, "b": 0.75},
    "BM11": {"k": 1.5},
    "BM15": {"k": 1.5},
    "BM25L": {"k": 1.5, "b": 0.75, "delta": 1.0},
    "BM25Plus": {"k": 1.5, "b": 0.75, "delta": 1.0},
    "BM25T": {"k": 1.5, "b": 0.75, "eps": 0.05, "max_iter": 100},
}
# Positional order of each model's parameters: the order of its defaults.
PARAM_ORDER = {name: list(params) for name, params in DEFAULTS.items()}


def args(name, params):
    return [params[p] for p in PARAM_ORDER[name]]


def build(name, corpus, params=None):
    params = DEFAULTS[name] if params is None else params
    obj = getattr(lexoran, name)()
    obj.set_model(corpus, *args(name, params))
    return obj


def weights_model(tf, idf, doc_n=None):
    """A plain Base holding written weights (doc_n from the first vector unless given)."""
    obj = lexoran.Base()
    obj.doc_n = len(next(iter(tf.values()))) if doc_n is None else doc_n
    obj.tf = tf
    obj.idf = idf
    return obj


def expected_state(name, model):
    """The attributes a module object should show for an oracle model."""
    out = {
        "doc_n": model.doc_n,
        "avgdl": model.avgdl,
        "dl": model.dl,
        "df": model.df,
        "idf": model.idf,
        "tf": model.tf,
        "freq": model.freq,
    }
    for p in PARAM_ORDER[name]:
        out[p] = model.params[p]
    if name == "BM25T":
        out["optk_set"] = model.optk_set
    return out


def expected_fields(fm):
    return {
        "doc_n": fm.doc_n,
        "avgdl": 0.0,
        "dl": [],
        "df": {},
        "idf": fm.idf,
        "tf": fm.tf,
        "freq": [],
        "k": fm.k,
        "b": fm.b,
        "w": fm.w,
        "field_avgdl": fm.field_avgdl,
        "field_dl": fm.field_dl,
        "total_df": fm.total_df,
        "field_freq": fm.field_freq,
    }


def check_retrieval(obj, doc_n, tf, idf, queries, docs=None):
    """get_scores, get_topk for every n, and get_topk_docs against the oracle."""
    assert_same(obj.get_scores(queries), oracle.scores(doc_n, tf, idf, queries), "get_scores")
    for n in range(doc_n + 1):
        exp_s, exp_i = oracle.topk(doc_n, tf, idf, queries, n)
        got = obj.get_topk(queries, n)
        assert type(got) is tuple and len(got) == 2
        assert_same(got[0], exp_s, f"get_topk(n={n}) scores")
        assert_same(got[1], exp_i, f"get_topk(n={n}) indices")
        if docs is not None:
            assert_same(obj.get_topk_docs(queries, docs, n), [[docs[i] for i in row] for row in exp_i],
                        f"get_topk_docs(n={n})")
    with pytest.raises(IndexError, match=r"^Parameter 'n' exceeds the document length\.$"):
        obj.get_topk(queries, doc_n + 1)


# ------------------------------------------------------------- strategies

VOCAB = ["a", "b", "c", "A", "", "é", "日本"]
QUERY_VOCAB = VOCAB + ["zz", "a "]

DEGENERATE = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 1e-300, 1e300, math.inf, -math.inf, math.nan]


def param(*ordinary):
    return st.one_of(
        st.sampled_from(ordinary),
        st.sampled_from(DEGENERATE),
        st.floats(-4.0, 4.0, allow_nan=False),
    )


def docs_of(vocab, max_docs, max_len=6):
    return st.lists(st.lists(st.sampled_from(vocab), max_size=max_len), max_size=max_docs)


corpora = st.one_of(
    docs_of(VOCAB, 7),
    docs_of(["a", "b"], 20, 3),  # many ties, beyond 16 documents
    docs_of(VOCAB[:4], 40, 5),  # many lengths and partial ties
)
queries = st.lists(st.lists(st.sampled_from(QUERY_VOCAB), max_size=5), max_size=3)

model_params = {
    "TFIDF": st.fixed_dictionaries({}),
    "BM25": st.fixed_dictionaries({"k": param(1.2, 1.5, 2.0), "b": param(0.75, 0.0, 1.0)}),
    "BM11": st.fixed_dictionaries({"k": param(1.2, 1.5, 2.0)}),
    "BM15": st.fixed_dictionaries({"k": param(1.2, 1.5, 2.0)}),
    "BM25L": st.fixed_dictionaries(
        {"k": param(1.2, 1.5, 2.0), "b": param(0.75, 0.0, 1.0), "delta": param(1.0, 0.5, 0.0)}
    ),
    "BM25Plus": st.fixed_dictionaries(
        {"k": param(1.2, 1.5, 2.0), "b": param(0.75, 0.0, 1.0), "delta": param(1.0, 0.5, 0.0)}
    ),
    "BM25T": st.fixed_dictionaries(
        {
            "k": param(1.5, 4.0, 12.0, 17.0, 18.0),
            "b": param(0.75, 0.0, 1.0),
            "eps": st.one_of(st.sampled_from([0.05, 0.0, -0.1, 1e-9, 1.0, math.nan]), st.floats(-1.0, 1.0)),
            "max_iter": st.one_of(st.sampled_from([0, 1, 2, 100]), st.integers(0, 30)),
        }
    ),
}


# Few distinct values so that ties, shared fills and signed zeros are common.
WEIGHTS = [0.0, -0.0, 1.0, 0.5, 2.0, -1.0, 3.0, 1e-300, 1e308, math.inf, -math.inf, math.nan]
IDFS = [1.0, 0.5, -1.0, 0.0, -0.0, 2.0, 1e-10, math.inf, math.nan]
TERMS = ["a", "b", "c", "d"]


@st.composite
def weight_tables(draw):
    doc_n = draw(st.integers(0, 40))
    terms = draw(st.lists(st.sampled_from(TERMS), unique=True))
    tf = {}
    for t in terms:
        # mostly one repeated value (a fill) with a few exceptions
        fill = draw(st.sampled_from(WEIGHTS))
        vec = [fill] * doc_n
        for i in draw(st.lists(st.integers(0, max(doc_n - 1, 0)), max_size=doc_n)):
            vec[i] = draw(st.sampled_from(WEIGHTS))
        tf[t] = vec
    idf = {t: draw(st.sampled_from(IDFS)) for t in draw(st.lists(st.sampled_from(TERMS + ["e"]), unique=True))}
    return doc_n, tf, idf


# Tables that the pruned selection accepts: zero fills, nonnegative weights, idf >= 0.
SPARSE_WEIGHTS = [1.0, 0.5, 2.0, 3.0, 0.0, -0.0, 1e-300, 1e308, math.inf, 0.25, 0.75]
SPARSE_IDFS = [1.0, 0.5, 2.0, 0.0, -0.0, 1e-300, 1e308, math.inf]


@st.composite
def sparse_weight_tables(draw):
    doc_n = draw(st.integers(1, 120))
    tf = {}
    for t in draw(st.lists(st.sampled_from(TERMS), min_size=1, unique=True)):
        vec = [0.0] * doc_n
        for i in draw(st.lists(st.integers(0, doc_n - 1), max_size=min(doc_n, 30))):
            vec[i] = draw(st.sampled_from(SPARSE_WEIGHTS))
        tf[t] = vec
    idf = {t: draw(st.sampled_from(SPARSE_IDFS)) for t in tf}
    return doc_n, tf, idf


# Parameters other than the defaults, for building a second, different model of each class.
OTHER_PARAMS = {
    "TFIDF": {},
    "BM25": {"k": 2.0, "b": 0.5},
    "BM11": {"k": 2.0},
    "BM15": {"k": 2.0},
    "BM25L": {"k": 2.0, "b": 0.5, "delta": 0.5},
    "BM25Plus": {"k": 2.0, "b": 0.5, "delta": 0.5},
    "BM25T": {"k": 3.0, "b": 0.5, "eps": 0.01, "max_iter": 7},
    "BM25F": {"k": 2.0, "b": [0.5, 0.25], "w": [2.0, 1.0]},
    "Base": {},
}
