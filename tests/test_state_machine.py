"""Every operation of every class, interleaved with attribute writes that break what the others
rely on (unknown terms, columns shorter and longer than doc_n, NaN, ±inf, -0.0, empty maps, doc_n
changed), checked after every step against a dense model of the members: the object shows exactly
what the dense evaluation gives, or a call fails with one of the documented errors and changes
nothing. LEXORAN_MACHINE_EXAMPLES raises the number of runs (the sanitizer build runs longer)."""

import copy
import math
import os
import pickle
import tempfile

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

import lexoran
import oracle
from helpers import CLASS_ORDER, DEFAULTS, FILE_ATTRS, OTHER_PARAMS, PARAM_ORDER, assert_same, attrs_of, state

TERMS = ["a", "b", "c", "é", ""]
WRITTEN_TERMS = TERMS + ["zz", "日本"]
QUERY_TERMS = WRITTEN_TERMS + ["nowhere"]
FLOATS = [0.0, -0.0, 1.0, 0.5, 2.0, -1.0, 1e-300, 1e308, math.inf, -math.inf, math.nan]
# What a failed call may raise: a refusal the library documents, never anything else.
REFUSALS = (ValueError, IndexError, KeyError, TypeError, OverflowError)
EXAMPLES = int(os.environ.get("LEXORAN_MACHINE_EXAMPLES", "12"))
FIELD_DEFAULTS = {"k": 1.5, "b": [0.75, 0.75], "w": [1.0, 1.0]}


def floats():
    return st.one_of(st.sampled_from(FLOATS), st.floats(-3.0, 3.0, allow_nan=False))


def documents(max_docs=6):
    return st.lists(st.lists(st.sampled_from(TERMS), max_size=5), max_size=max_docs)


def expand(counts):
    """A document holding exactly the counts of a freq row."""
    return [term for term, n in counts.items() for _ in range(n)]


# ------------------------------------------------------------------------ the dense model


class Dense:
    """The members as plain Python values, and what each operation does to them."""

    def __init__(self, name):
        self.name = name
        self.m = {a: self.fresh_value(a) for a in attrs_of(name)}
        # BM25F's per-field document frequencies: no attribute shows them, set_tf reads them.
        self.field_df = []

    def fresh_value(self, attr):
        return {"doc_n": 0, "avgdl": 0.0, "dl": [], "freq": [], "df": {}, "idf": {}, "tf": {}, "max_iter": 0,
                "optk_set": {}, "b": [] if self.name == "BM25F" else 0.0, "w": [], "field_avgdl": [],
                "field_dl": [], "total_df": {}, "field_freq": []}.get(attr, 0.0)

    def copy(self):
        other = Dense(self.name)
        other.m = copy.deepcopy(self.m)
        other.field_df = copy.deepcopy(self.field_df)
        return other

    # ------------------------------------------------------------- statistics and weights

    def init(self, corpus):
        stats = oracle.Stats(corpus)
        m = self.m
        m.update(doc_n=stats.doc_n, avgdl=stats.avgdl, dl=stats.dl, freq=stats.freq, df=stats.df, idf={}, tf={})

    def set_idf(self):
        m = self.m
        if self.name == "TFIDF":
            m["idf"].update(oracle.tfidf_idf(m["df"], m["doc_n"]))
        elif self.name == "BM25F":
            m["idf"].update(oracle.base_idf(m["total_df"], m["doc_n"]))
        else:
            m["idf"].update(oracle.base_idf(m["df"], m["doc_n"]))

    def statistics(self, reads_dl=True):
        """set_tf's view of the statistics, or ValueError where they fall short of doc_n."""
        m = self.m
        n = m["doc_n"]
        if (reads_dl and len(m["dl"]) < n) or len(m["freq"]) < n:
            raise ValueError("statistics shorter than doc_n")
        stats = oracle.Stats([])
        stats.doc_n, stats.avgdl, stats.df = n, m["avgdl"], m["df"]
        stats.dl = m["dl"][:n] if reads_dl else [0] * n
        stats.freq = m["freq"][:n]
        return stats

    def set_tf(self, params):
        m = self.m
        name = self.name
        if name == "TFIDF":
            m["tf"].update(oracle.tfidf_tf(self.statistics()))
        elif name == "BM25":
            m["tf"].update(oracle.bm25_tf(self.statistics(), params["k"], params["b"]))
        elif name == "BM11":
            m["tf"].update(oracle.bm11_tf(self.statistics(), params["k"]))
        elif name == "BM15":
            m["tf"].update(oracle.bm15_tf(self.statistics(reads_dl=False), params["k"]))
        elif name == "BM25L":
            m["tf"].update(oracle.bm25l_tf(self.statistics(), params["k"], params["b"], params["delta"]))
        elif name == "BM25Plus":
            m["tf"].update(oracle.bm25plus_tf(self.statistics(), params["k"], params["b"], params["delta"]))
        elif name == "BM25T":
            tf, optk = oracle.bm25t_tf(self.statistics(), params["k"], params["b"], params["eps"], params["max_iter"])
            m["tf"].update(tf)
            m["optk_set"].update(optk)

    def set_field_tf(self, field_n, k, b, w):
        m = self.m
        n = m["doc_n"]
        if len(b) < field_n or len(w) < field_n or len(self.field_df) < field_n:
            raise ValueError("fewer fields held than field_n")
        for member in ("field_dl", "field_freq", "field_avgdl"):
            if len(m[member]) < field_n:
                raise ValueError(member)
        for i in range(field_n):
            if len(m["field_dl"][i]) < n or len(m["field_freq"][i]) < n:
                raise ValueError("field member shorter than doc_n")
        # Every vector is read at the first doc_n documents (the rest of a longer one is kept).
        if any(len(vec) < n for vec in m["tf"].values()):
            raise ValueError("tf vector shorter than doc_n")
        tf = dict(m["tf"])
        for i in range(field_n):
            for t in self.field_df[i]:
                v = []
                for d in range(n):
                    c = float(m["field_freq"][i][d].get(t, 0))
                    norm = oracle.div(b[i] * float(m["field_dl"][i][d]), m["field_avgdl"][i]) + (1 - b[i])
                    v.append(oracle.div(c * w[i], norm))
                tf[t] = [v[d] + tf[t][d] for d in range(n)] + tf[t][n:] if t in tf else v
        m["tf"] = {t: [oracle.div((k + 1) * x, k + x) for x in vec[:n]] + vec[n:] for t, vec in tf.items()}

    def set_model(self, corpus, params):
        m = self.m
        if self.name == "BM25F":
            # what a fresh object makes of the same call
            fm = oracle.FieldModel(corpus, params["k"], params["b"], params["w"])
            m.update({a: self.fresh_value(a) for a in m})
            m.update(doc_n=fm.doc_n, tf=fm.tf, idf=fm.idf, k=fm.k, b=fm.b, w=fm.w, field_avgdl=fm.field_avgdl,
                     field_dl=fm.field_dl, total_df=fm.total_df, field_freq=fm.field_freq)
            self.field_df = fm.field_df
            return
        model = oracle.Model(self.name, corpus, **params)
        m.update(doc_n=model.doc_n, avgdl=model.avgdl, dl=model.dl, freq=model.freq, df=model.df, idf=model.idf,
                 tf=model.tf, **params)
        if self.name == "BM25T":
            # optk_set keeps the entries of terms that left the vocabulary
            m["optk_set"] = {**m["optk_set"], **model.optk_set}

    def params(self):
        if self.name == "BM25F":
            return {"k": self.m["k"], "b": self.m["b"], "w": self.m["w"]}
        return {p: self.m[p] for p in PARAM_ORDER.get(self.name, [])}

    def check_sizes(self):
        """What a save checks (ValueError): members whose sizes a load would refuse."""
        m = self.m
        n = m["doc_n"]
        if any(len(column) != n for column in m["tf"].values()):
            raise ValueError("tf")
        if self.name != "BM25F":
            if len(m["dl"]) != n or len(m["freq"]) != n:
                raise ValueError("dl or freq")
            return
        fields = len(self.field_df)
        for member in ("b", "w", "field_dl", "field_avgdl", "field_freq"):
            if len(m[member]) != fields:
                raise ValueError(member)
        for member in ("field_dl", "field_freq"):
            if any(len(field) != n for field in m[member]):
                raise ValueError(member)

    # ------------------------------------------------------------------------ retrieval

    def scores(self, queries):
        m = self.m
        n = m["doc_n"]
        for query in queries:
            for token in query:
                if token in m["tf"] and len(m["tf"][token]) < n:
                    raise ValueError("tf vector shorter than doc_n")
        return oracle.scores(n, m["tf"], m["idf"], queries)


# ------------------------------------------------------------------------ the machine


class Interleaved(RuleBasedStateMachine):
    name = None

    def __init__(self):
        super().__init__()
        self.directory = tempfile.TemporaryDirectory()
        self.saved = 0
        self.obj = getattr(lexoran, self.name)()
        self.dense = Dense(self.name)

    def teardown(self):
        self.directory.cleanup()

    def path(self, kind):
        self.saved += 1
        return os.path.join(self.directory.name, f"{self.saved}.{kind}")

    # A call either does what the dense model says, or refuses and changes nothing.
    def attempt(self, call, expected_change):
        before = state(self.obj)
        expected = self.dense.copy()
        refusal = None
        try:
            expected_change(expected)
        except REFUSALS as error:
            refusal = error
        try:
            result = call()
        except REFUSALS as error:
            assert refusal is not None, f"refused with {error!r} where the dense model has an answer"
            assert type(error) is type(refusal), f"refused with {error!r} where the dense model gives {refusal!r}"
            assert_same(state(self.obj), before, "state after a refused call")
            return None
        assert refusal is None, f"accepted where the dense model refuses with {refusal!r}"
        self.dense = expected
        return result

    @initialize(data=st.data())
    def start(self, data):
        self.set_model(data)

    # One rule for each kind of operation, each drawing the operation: every kind is as likely,
    # however many operations it holds.
    def perform(self, data, operations):
        getattr(self, data.draw(st.sampled_from(operations), "operation"))(data)

    @rule(data=st.data())
    def write(self, data):
        writes = ["write_tf", "write_term_values", "write_doc_n", "write_number"]
        self.perform(data, writes if self.name == "BM25F" else writes + ["write_documents"])

    @rule(data=st.data())
    def weigh(self, data):
        self.perform(data, ["set_model", "set_idf", "set_tf", "init", "base_slots"])

    def edits_documents(self):
        return self.name != "Base"

    @precondition(edits_documents)
    @rule(data=st.data())
    def edit(self, data):
        self.perform(data, ["add_documents", "remove_documents"])

    @rule(data=st.data())
    def query(self, data):
        self.perform(data, ["get_scores", "get_topk", "get_topk_docs", "search_and_score_matrix"])

    @rule(data=st.data())
    def files(self, data):
        self.perform(data, ["model_file", "index_file", "pickle_or_copy"])

    @invariant()
    def shows_the_dense_members(self):
        assert_same(state(self.obj), self.dense.m, self.name)

    # ------------------------------------------------------------------- attribute writes

    def column_lengths(self):
        n = self.dense.m["doc_n"]
        return st.sampled_from(sorted({0, max(n - 1, 0), n, n + 1, 19}))

    def write_tf(self, data):
        kind = data.draw(st.sampled_from(["new", "one", "empty"]), "tf write")
        tf = {} if kind == "empty" else dict(self.obj.tf) if kind == "one" else {}
        if kind != "empty":
            for term in data.draw(st.lists(st.sampled_from(WRITTEN_TERMS), min_size=1, max_size=3, unique=True)):
                length = data.draw(self.column_lengths(), "length")
                tf[term] = data.draw(st.lists(floats(), min_size=length, max_size=length), "column")
        self.obj.tf = tf
        self.dense.m["tf"] = copy.deepcopy(tf)

    def write_term_values(self, data):
        attr = data.draw(st.sampled_from([a for a in ("idf", "df", "optk_set", "total_df") if a in self.dense.m]))
        value = data.draw(st.dictionaries(st.sampled_from(WRITTEN_TERMS), floats(), max_size=4), attr)
        setattr(self.obj, attr, value)
        self.dense.m[attr] = dict(value)

    def write_doc_n(self, data):
        n = self.dense.m["doc_n"]
        value = data.draw(st.sampled_from(sorted({0, max(n - 1, 0), n + 1, len(self.dense.m["dl"])})), "doc_n")
        self.obj.doc_n = value
        self.dense.m["doc_n"] = value

    def write_documents(self, data):
        n = self.dense.m["doc_n"]
        rows = data.draw(st.sampled_from(sorted({max(n - 1, 0), n, n + 1})), "rows")
        if data.draw(st.booleans(), "freq or dl"):
            value = data.draw(st.lists(st.dictionaries(st.sampled_from(WRITTEN_TERMS), st.integers(1, 3), max_size=3),
                                       min_size=rows, max_size=rows), "freq")
            self.obj.freq = value
            self.dense.m["freq"] = copy.deepcopy(value)
        else:
            value = data.draw(st.lists(st.integers(0, 6), min_size=rows, max_size=rows), "dl")
            self.obj.dl = value
            self.dense.m["dl"] = list(value)

    def write_number(self, data):
        attrs = [a for a in ("avgdl", "k", "b", "delta", "eps", "max_iter") if a in self.dense.m]
        attr = data.draw(st.sampled_from(attrs), "attribute")
        if attr == "max_iter":
            value = data.draw(st.integers(0, 30), attr)
        elif attr == "b" and self.name == "BM25F":
            value = data.draw(st.lists(floats(), max_size=3), attr)
        else:
            value = data.draw(floats(), attr)
        setattr(self.obj, attr, value)
        self.dense.m[attr] = copy.deepcopy(value)

    # --------------------------------------------------------------------- building

    def draw_params(self, data):
        if self.name == "BM25F":
            return data.draw(st.sampled_from([FIELD_DEFAULTS, OTHER_PARAMS["BM25F"]]), "params")
        if self.name in DEFAULTS:
            return data.draw(st.sampled_from([DEFAULTS[self.name], OTHER_PARAMS[self.name]]), "params")
        return {}

    def set_model(self, data):
        params = self.draw_params(data)
        if self.name == "BM25F":
            docs = data.draw(documents(), "documents")
            corpus = [[d[:3] for d in docs], [d[1:] for d in docs]]
            self.attempt(lambda: self.obj.set_model(corpus, params["k"], params["b"], params["w"]),
                         lambda d: d.set_model(corpus, params))
        elif self.name == "Base":
            corpus = data.draw(documents(), "documents")
            self.attempt(lambda: self.obj.set_model(corpus, 1.5, 0.75), lambda d: None)
        else:
            corpus = data.draw(documents(), "documents")
            self.attempt(lambda: self.obj.set_model(corpus, *[params[p] for p in PARAM_ORDER[self.name]]),
                         lambda d: d.set_model(corpus, params))

    def init(self, data):
        corpus = data.draw(documents(), "documents")
        self.attempt(lambda: self.obj.init(corpus), lambda d: d.init(corpus))

    def base_slots(self, data):
        # Base's set_tf and set_model run the model's own where it takes exactly (k, b): BM25's.
        k, b = data.draw(st.sampled_from([(1.5, 0.75), (2.0, 0.5)]), "k and b")
        corpus = data.draw(documents(), "documents")
        if self.name == "BM25":
            self.attempt(lambda: lexoran.Base.set_tf(self.obj, k, b), lambda d: d.set_tf({"k": k, "b": b}))
            self.attempt(lambda: lexoran.Base.set_model(self.obj, corpus, k, b),
                         lambda d: d.set_model(corpus, {"k": k, "b": b}))
        else:
            self.attempt(lambda: lexoran.Base.set_tf(self.obj, k, b), lambda d: None)
            self.attempt(lambda: lexoran.Base.set_model(self.obj, corpus, k, b), lambda d: None)

    def set_idf(self, data):
        self.attempt(self.obj.set_idf, lambda d: d.set_idf())

    def set_tf(self, data):
        params = self.draw_params(data)
        if self.name == "BM25F":
            field_n = data.draw(st.integers(0, 3), "field_n")
            self.attempt(lambda: self.obj.set_tf(field_n, params["k"], params["b"], params["w"]),
                         lambda d: d.set_field_tf(field_n, params["k"], params["b"], params["w"]))
        elif self.name == "Base":
            self.attempt(lambda: self.obj.set_tf(1.5, 0.75), lambda d: None)
        else:
            self.attempt(lambda: self.obj.set_tf(*[params[p] for p in PARAM_ORDER[self.name]]),
                         lambda d: d.set_tf(params))

    # ------------------------------------------------------------------------ edits

    def edited(self, dense, docs):
        fresh = Dense(self.name)
        fresh.set_model(docs, dense.params())
        dense.m, dense.field_df = fresh.m, fresh.field_df

    def held_documents(self, dense):
        m = dense.m
        if self.name == "BM25F":
            fields = m["field_freq"]
            if any(len(field) != m["doc_n"] for field in fields):
                raise ValueError("field_freq does not hold doc_n documents")
            return [[expand(row) for row in field] for field in fields]
        if len(m["freq"]) != m["doc_n"]:
            raise ValueError("freq does not hold doc_n documents")
        return [expand(row) for row in m["freq"]]

    def add_documents(self, data):
        added = data.draw(documents(3), "added")
        if self.name == "BM25F":
            given = [[d[:3] for d in added] for _ in self.dense.m["field_freq"]]

            def change(d):
                docs = self.held_documents(d)
                self.edited(d, [field + extra for field, extra in zip(docs, given)])
        else:
            given = added

            def change(d):
                self.edited(d, self.held_documents(d) + given)

        self.attempt(lambda: self.obj.add_documents(given), change)

    def remove_documents(self, data):
        n = self.dense.m["doc_n"]
        chosen = data.draw(st.lists(st.integers(0, max(n - 1, 0)), unique=True, max_size=3), "removed") if n else []

        def change(d):
            docs = self.held_documents(d)
            if self.name == "BM25F":
                self.edited(d, [[doc for i, doc in enumerate(field) if i not in chosen] for field in docs])
            else:
                self.edited(d, [doc for i, doc in enumerate(docs) if i not in chosen])

        self.attempt(lambda: self.obj.remove_documents(chosen), change)

    # ------------------------------------------------------------------------ retrieval

    def draw_queries(self, data):
        return data.draw(st.lists(st.lists(st.sampled_from(QUERY_TERMS), max_size=4), max_size=3), "queries")

    def get_scores(self, data):
        queries = self.draw_queries(data)
        got = self.attempt(lambda: self.obj.get_scores(queries), lambda d: d.scores(queries))
        if got is not None:
            assert_same(got, self.dense.scores(queries), "get_scores")

    def expected_top(self, queries, n):
        matrix = self.dense.scores(queries)
        if n > self.dense.m["doc_n"]:
            raise IndexError("n exceeds the document count")
        orders = [oracle.rank(row)[:n] for row in matrix]
        return [[row[i] for i in order] for row, order in zip(matrix, orders)], orders

    def get_topk(self, data):
        queries = self.draw_queries(data)
        n = data.draw(st.integers(0, self.dense.m["doc_n"] + 1), "n")
        got = self.attempt(lambda: self.obj.get_topk(queries, n), lambda d: self.expected_top(queries, n))
        if got is not None:
            assert_same(got, self.expected_top(queries, n), f"get_topk(n={n})")

    def get_topk_docs(self, data):
        queries = self.draw_queries(data)
        n = data.draw(st.integers(0, self.dense.m["doc_n"]), "n")
        count = data.draw(st.sampled_from([self.dense.m["doc_n"], max(self.dense.m["doc_n"] - 1, 0)]), "docs")
        docs = [{"f": f"doc {i}"} if self.name == "BM25F" else f"doc {i}" for i in range(count)]

        def expected(d):
            _, orders = self.expected_top(queries, n)
            if count < d.m["doc_n"]:
                raise IndexError("fewer documents than doc_n")
            return [[docs[i] for i in order] for order in orders]

        got = self.attempt(lambda: self.obj.get_topk_docs(queries, docs, n), expected)
        if got is not None:
            assert_same(got, expected(self.dense), "get_topk_docs")

    def search_and_score_matrix(self, data):
        queries = self.draw_queries(data)
        n = data.draw(st.integers(0, self.dense.m["doc_n"] + 1), "n")
        got = self.attempt(lambda: self.obj.search(queries, n, threads=data.draw(st.sampled_from([1, 2]))),
                           lambda d: self.expected_top(queries, n))
        if got is not None:
            scores, indices = self.expected_top(queries, n)
            assert_same(got[0].tolist(), scores, "search scores")
            assert_same(got[1].tolist(), indices, "search indices")
        matrix = self.attempt(lambda: self.obj.score_matrix(queries), lambda d: d.scores(queries))
        if matrix is not None:
            expected = self.dense.scores(queries)
            assert matrix.shape == (len(queries), self.dense.m["doc_n"])
            assert_same(matrix.tolist(), expected, "score_matrix")

    # -------------------------------------------------------------------------- files

    def model_file(self, data):
        path = self.path("model")
        saved = self.attempt(lambda: self.obj.save_model(path) or True,
                             lambda d: None if self.name == "Base" else d.check_sizes())
        if not saved or self.name == "Base":
            return
        # Read back into a fresh object: the file's members; and into this one: nothing changes.
        other = getattr(lexoran, self.name)()
        other.load_model(path)
        shown = state(other)
        for attr in FILE_ATTRS[self.name]:
            assert_same(shown[attr], self.dense.m[attr], f"{attr} loaded from the model file")
        self.obj.load_model(path)

    def index_file(self, data):
        mmap = data.draw(st.booleans(), "mmap")
        through_module = data.draw(st.booleans(), "through the module")
        path = self.path("index")
        saved = self.attempt(lambda: self.obj.save_index(path) or True, lambda d: d.check_sizes())
        if not saved:
            return
        if through_module:
            loaded = lexoran.load_index(path, mmap=mmap)
            assert type(loaded) is type(self.obj)
        else:
            loaded = getattr(lexoran, self.name)()
            loaded.load_index(path, mmap=mmap)
        # Every later step works on the loaded object (mapped or not).
        self.obj = loaded

    def pickle_or_copy(self, data):
        deep = data.draw(st.booleans(), "deepcopy")
        # Pickling is an index file in memory: refused where the members disagree in size.
        made = self.attempt(lambda: copy.deepcopy(self.obj) if deep else pickle.loads(pickle.dumps(self.obj)),
                            lambda d: d.check_sizes())
        if made is not None:
            self.obj = made


def machine_test(name):
    machine = type(f"Interleaved{name}", (Interleaved,), {"name": name})
    machine.TestCase.settings = settings(max_examples=EXAMPLES, stateful_step_count=14, deadline=None,
                                         suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
    return machine.TestCase


for _name in CLASS_ORDER:
    globals()[f"TestInterleaved{_name}"] = machine_test(_name)
