"""The systems under test: lexoran and its peers behind one small interface.

Each system builds a BM25 model from token lists and returns the top-10 document indices of
queries. Peers are imported when a system object is created, so that a worker process pays for
its imports before any measurement starts.
"""

from __future__ import annotations

import json

K1, B = 1.5, 0.75
TOPK = 10

# Every system runs on one thread; these reach the libraries through the environment.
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


class System:
    name = ""
    batch = True  # one call for the whole query batch (else one call per query)

    def build(self, corpus):
        raise NotImplementedError

    def search(self, queries):
        """Top-10 document indices for every query (list of lists)."""
        raise NotImplementedError

    def search_one(self, query):
        """Top-10 of one query, for systems without a batch call."""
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

    def _query(self, tokens):
        s, term, should = self.schema, self._term, self._Should
        return self._bool([(should, term(s, "body", tok, index_option="freq")) for tok in tokens])

    def search_one(self, query):
        # Addresses are (segment, document within it): not comparable with corpus indices.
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
