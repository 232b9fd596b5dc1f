"""lexoran_text.Retriever: hits against a plain evaluation of model.get_scores, metadata filters
against a plain Python filter, edits against indexing from scratch, and index files that carry
the retriever (written, read in both modes, damaged)."""

import json
import math
import os
import re
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import lexoran
from helpers import same_float
from index_format import Index
from lexoran_text import Hit, Retriever

WEIGHTING = ["TFIDF", "BM25", "BM11", "BM15", "BM25L", "BM25Plus", "BM25T", "BM25F"]


class WordTokenizer:
    """The tokenizer's documented reference, in Python: words of `\\w+`, lowercased, filtered
    (the oracle the retrievers' hits are checked against)."""

    def __init__(self, lowercase=True, stopwords=None, stemmer=None, min_length=1, max_length=None):
        self.lowercase, self.stopwords, self.stemmer = lowercase, stopwords, stemmer
        self.min_length, self.max_length = min_length, max_length

    def _one(self, text):
        words = re.findall(r"\w+", text.lower() if self.lowercase else text)
        words = [w for w in words if len(w) >= self.min_length and (self.max_length is None or len(w) <= self.max_length)]
        words = [w for w in words if not self.stopwords or w not in self.stopwords]
        return [self.stemmer(w) for w in words] if self.stemmer else words

    def tokenize(self, text, *, threads=None, show_progress=None):
        return self._one(text) if isinstance(text, str) else [self._one(t) for t in text]

    def corpus(self, texts, *, threads=None, show_progress=None):
        return [self._one(t) for t in texts]

    def field_corpus(self, documents, fields, *, threads=None, show_progress=None):
        return [[self._one(d[f]) for d in documents] for f in fields]

    def settings(self):
        if callable(self.stemmer):
            raise ValueError("a stemmer that is a Python callable cannot be saved")
        return {"lowercase": self.lowercase, "stopwords": self.stopwords, "stemmer": self.stemmer,
                "min_length": self.min_length, "max_length": self.max_length}


PARAMS = {"TFIDF": {}, "BM25": {"k": 1.2, "b": 0.7}, "BM11": {"k": 1.1}, "BM15": {"k": 1.3},
          "BM25L": {"k": 1.5, "b": 0.75, "delta": 0.5}, "BM25Plus": {"k": 1.5, "b": 0.75, "delta": 1.0},
          "BM25T": {"k": 1.5, "b": 0.75, "eps": 0.05, "max_iter": 20}, "BM25F": {"k": 1.5, "b": [0.75, 0.5], "w": [2.0, 1.0]}}
FIELDS = ["title", "body"]


def make(name, **extra):
    params = dict(PARAMS[name], **extra)
    if name == "BM25F":
        params["fields"] = FIELDS
    return Retriever(getattr(lexoran, name), lexoran.Tokenizer(), **params)


def as_document(name, text):
    """A text as the class indexes it: BM25F splits it into a title (its first word) and a body."""
    if name != "BM25F":
        return text
    first, _, rest = text.partition(" ")
    return {"title": first, "body": rest}


def document_words(name, document):
    texts = document.values() if name == "BM25F" else [document]
    return {w for t in texts for w in WordTokenizer()._one(t)}


# ------------------------------------------------------------------ the plain evaluation


def ranked(scores, candidates):
    """Higher first, NaN after every number, ties (and -0.0 against 0.0) by index."""
    return sorted(candidates, key=lambda d: (math.isnan(scores[d]), -scores[d] if not math.isnan(scores[d]) else 0, d))


def expected_hits(name, retriever, documents, ids, metadata, query, k, where):
    words = WordTokenizer()._one(query)
    scores = retriever.model.get_scores([words])[0]
    candidates = [d for d, doc in enumerate(documents)
                  if document_words(name, doc) & set(words) and (where is None or matches(metadata[d], where))]
    return [(ids[d], scores[d], d) for d in ranked(scores, candidates)[:k]]


MISSING = object()


def same_sort(a, b):
    def sort(v):
        if v is None:
            return "none"
        if isinstance(v, bool):
            return "bool"
        if isinstance(v, (int, float)):
            return "number"
        return "str"
    return sort(a) == sort(b)


def holds(value, op, operand):
    if op == "in":
        return any(holds(value, "==", item) for item in operand)
    if not same_sort(value, operand):
        return False
    if value is None:
        return op == "==" and operand is None
    return {"==": value == operand, "!=": value != operand, "<": value < operand, "<=": value <= operand,
            ">": value > operand, ">=": value >= operand}[op]


def matches(meta, where):
    for key, condition in where.items():
        value = meta.get(key, MISSING)
        if value is MISSING:
            return False
        if isinstance(condition, dict):
            if not all(holds(value, op, operand) for op, operand in condition.items()):
                return False
        elif isinstance(condition, (list, tuple, set, frozenset)):
            if not holds(value, "in", condition):
                return False
        elif not holds(value, "==", condition):
            return False
    return True


def assert_hits(hits, expected):
    got = [(h.id, h.score, h.index) for h in hits]
    assert [(i, d) for i, _, d in got] == [(i, d) for i, _, d in expected]
    for (_, s, d), (_, e, _) in zip(got, expected):
        assert same_float(s, e), (d, s, e)


def assert_batch(arrays, expected_rows, k):
    ids, scores, indices = arrays
    assert ids.shape == scores.shape == indices.shape == (len(expected_rows), k)
    assert ids.dtype == object and scores.dtype == np.float64 and indices.dtype == np.int64
    for row, expected in enumerate(expected_rows):
        padded = expected + [(None, math.nan, -1)] * (k - len(expected))
        assert list(ids[row]) == [i for i, _, _ in padded]
        assert list(indices[row]) == [d for _, _, d in padded]
        assert all(same_float(float(s), e) for s, (_, e, _) in zip(scores[row], padded))


# ------------------------------------------------------------------ random corpora

WORDS = ["apple", "banana", "cherry", "date", "elder", "fig", "grape"]
texts_st = st.lists(st.lists(st.sampled_from(WORDS), min_size=0, max_size=6).map(" ".join), min_size=1, max_size=9)
scalar_st = st.one_of(st.none(), st.booleans(), st.integers(-3, 3), st.integers(-(1 << 63), (1 << 63) - 1),
                      st.sampled_from([0.5, -0.0, 0.0, 2.0, math.inf, -math.inf, math.nan, 2.0 ** 60, 1e300]),
                      st.sampled_from(["", "a", "b", "ab", "é", "\U0001F600", "Z"]))
meta_st = st.dictionaries(st.sampled_from(["lang", "year", "x"]), scalar_st, max_size=3)
operand_st = st.one_of(scalar_st, st.sampled_from([(1 << 63) + 5, -(1 << 64), (1 << 53) + 1, 2.5, -2.5, 1e20]))
condition_st = st.one_of(
    operand_st,
    st.lists(operand_st, max_size=3),
    st.dictionaries(st.sampled_from(["==", "!=", "<", "<=", ">", ">="]), operand_st, max_size=2),
    st.builds(lambda items: {"in": items}, st.lists(operand_st, max_size=3)),
)
where_st = st.one_of(st.none(), st.dictionaries(st.sampled_from(["lang", "year", "x", "absent"]), condition_st, max_size=2))
query_st = st.lists(st.sampled_from(WORDS + ["unknown"]), min_size=0, max_size=3).map(" ".join)


@pytest.mark.parametrize("name", WEIGHTING)
@settings(max_examples=40, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(texts=texts_st, data=st.data())
def test_hits_are_the_plain_ranking_of_documents_with_a_query_word(name, texts, data):
    documents = [as_document(name, t) for t in texts]
    metadata = data.draw(st.lists(meta_st, min_size=len(texts), max_size=len(texts)))
    ids = data.draw(st.one_of(st.none(), st.permutations([f"doc{i}" for i in range(len(texts))])))
    retriever = make(name)
    retriever.index(documents, ids, metadata)
    shown_ids = list(range(len(texts))) if ids is None else ids
    queries = data.draw(st.lists(query_st, min_size=1, max_size=4))
    k = data.draw(st.integers(0, len(texts) + 2))
    where = data.draw(where_st)
    rows = [expected_hits(name, retriever, documents, shown_ids, metadata, q, k, where) for q in queries]
    for query, expected in zip(queries, rows):
        hits = retriever.search(query, k, where=where)
        assert_hits(hits, expected)
        for hit in hits:
            assert hit.document == documents[hit.index]
            assert_same_metadata(hit.metadata, metadata[hit.index])
    assert_batch(retriever.search(queries, k, where=where, threads=1), rows, k)


def assert_same_metadata(got, expected):
    assert set(got) == set(expected)
    for key, value in expected.items():
        assert type(got[key]) is type(value), key
        assert same_float(got[key], value) if isinstance(value, float) else got[key] == value


@settings(max_examples=150, deadline=None)
@given(metadata=st.lists(meta_st, min_size=1, max_size=12), where=where_st)
def test_where_keeps_what_a_plain_filter_keeps(metadata, where):
    retriever = make("BM25")
    retriever.index(["common"] * len(metadata), metadata=metadata)
    hits = retriever.search("common", len(metadata), where=where)
    assert sorted(h.index for h in hits) == [d for d, m in enumerate(metadata) if where is None or matches(m, where)]


def test_where_refuses_what_it_cannot_compare():
    retriever = make("BM25")
    retriever.index(["a"], metadata=[{"n": 1}])
    for where, error, words in [
        ({"n": {"~": 1}}, ValueError, "unknown operator '~'"),
        ({"n": {"in": 1}}, TypeError, "'in' takes a list"),
        ({"n": [1, [2]]}, TypeError, "list is not one of"),
        ({"n": {"<": object()}}, TypeError, "object is not one of"),
        ({1: 1}, TypeError, "key 1 is not a str"),
        ([("n", 1)], TypeError, "where must be a dict"),
    ]:
        with pytest.raises(error, match=re.escape(words)):
            retriever.search("a", where=where)


# ------------------------------------------------------------------ building and editing


def test_construction_checks_the_class_and_its_parameters():
    for model_class, params, error, words in [
        (lexoran.Base, {}, TypeError, "not lexoran.Base"),
        ("BM25", {}, TypeError, "must be a lexoran model class"),
        (lexoran.BM25, {"delta": 1.0}, TypeError, "BM25 has no parameter 'delta' (its parameters: k, b)"),
        (lexoran.TFIDF, {"k": 1.0}, TypeError, "its parameters: none"),
        (lexoran.BM25, {"fields": ["a"]}, TypeError, "no parameter 'fields'"),
        (lexoran.BM25, {"k": True}, TypeError, "'k' must be a number"),
        (lexoran.BM25T, {"max_iter": 2.0}, TypeError, "'max_iter' must be an int"),
        (lexoran.BM25F, {"w": 1.0}, TypeError, "'w' must be a list"),
    ]:
        with pytest.raises(error, match=re.escape(words)):
            Retriever(model_class, lexoran.Tokenizer(), **params)
    r = Retriever(lexoran.BM25, lexoran.Tokenizer(), k=1.2)
    r.index(["a b", "b"])
    assert (len(r), repr(r)) == (2, "<Retriever BM25(k=1.2), 2 documents>")
    assert isinstance(r.model, lexoran.BM25) and r.model.k == 1.2
    numpy_numbers = Retriever(lexoran.BM25T, lexoran.Tokenizer(), k=1, b=np.float64(0.5), max_iter=np.int64(5))
    assert repr(numpy_numbers) == "<Retriever BM25T(k=1.0, b=0.5, max_iter=5), 0 documents>"


@pytest.mark.parametrize("call, error, words", [
    (lambda r: r.index(["a", "b"], ids=["x", "x"]), ValueError, "id 'x' is given twice"),
    (lambda r: r.index(["a", "b"], ids=[1, "x"]), TypeError, "all str or all int"),
    (lambda r: r.index(["a", "b"], ids=[True, 2]), TypeError, "all str or all int"),
    (lambda r: r.index(["a", "b"], ids=[1 << 63, 2]), ValueError, "does not fit 64 bits"),
    (lambda r: r.index(["a", "b"], ids=[1]), ValueError, "1 ids for 2 documents"),
    (lambda r: r.index("ab"), TypeError, "texts must be a list of str"),
    (lambda r: r.index(["a", 3]), TypeError, "text 1 is int"),
    (lambda r: r.index(["a", "b"], metadata=[{}, {"when": (1, 2)}]), TypeError,
     "metadata of document 1, key 'when': tuple is not one of"),
    (lambda r: r.index(["a", "b"], metadata=[{}, {"n": 1 << 64}]), ValueError, "document 1, key 'n'"),
    (lambda r: r.index(["a", "b"], metadata=[{}, {3: 1}]), TypeError, "key 3 is not a str"),
    (lambda r: r.index(["a", "b"], metadata=[{}]), ValueError, "1 metadata entries for 2 documents"),
    (lambda r: r.add(["c"], ids=[0]), ValueError, "id 0 is already in the retriever"),
    (lambda r: r.add(["c"], metadata=[{"x": [1]}]), TypeError, "metadata of document 2, key 'x'"),
    (lambda r: r.remove([0, 7]), KeyError, "7"),
    (lambda r: r.remove([1, 1]), ValueError, "id 1 is given twice"),
    (lambda r: r.remove([1.0]), KeyError, "1.0"),
    (lambda r: r.remove("0"), TypeError, "ids must be a list"),
    (lambda r: r.search("a", k=-1), ValueError, "k must be at least 0"),
    (lambda r: r.search("a", k=True), TypeError, "k must be an int"),
    (lambda r: r.search(["a", 1]), TypeError, "query 1 is int"),
])
def test_refused_input_leaves_the_retriever_as_it_was(call, error, words, tmp_path):
    r = make("BM25")
    r.index(["apple banana", "banana"], metadata=[{"x": 1}, {}])
    r.save(tmp_path / "before.idx")
    with pytest.raises(error, match=re.escape(words)):
        call(r)
    r.save(tmp_path / "after.idx")
    assert (tmp_path / "before.idx").read_bytes() == (tmp_path / "after.idx").read_bytes()


def test_bm25f_documents_name_their_fields():
    r = Retriever(lexoran.BM25F, lexoran.Tokenizer())
    with pytest.raises(ValueError, match="document 1 lacks field 'body'"):
        r.index([{"title": "a", "body": "b"}, {"title": "c"}])
    r.index([{"title": "a", "body": "b"}, {"body": "d", "title": "c"}])  # fields from the first document
    assert [h.document for h in r.search("c d")] == [{"title": "c", "body": "d"}]
    with pytest.raises(ValueError, match="has field 'x' beyond"):
        r.add([{"title": "a", "body": "b", "x": "y"}])
    with pytest.raises(TypeError, match="field 'body': int, not str"):
        r.add([{"title": "a", "body": 1}])


EDIT_TEXTS = ["apple banana", "banana cherry", "cherry date", "apple apple fig", "grape", "date fig", "elder apple"]


@pytest.mark.parametrize("name", WEIGHTING)
def test_edits_equal_indexing_the_edited_corpus(name, tmp_path):
    """add and remove, then save: the same file as indexing the resulting documents at once."""
    docs = [as_document(name, t) for t in EDIT_TEXTS]
    meta = [{"n": i, "tag": ["x", "y", "z"][i % 3]} | ({"only3": True} if i == 3 else {}) for i in range(len(docs))]
    edited = make(name)
    edited.index(docs[:4], ids=[10, 11, 12, 13], metadata=meta[:4])
    edited.add(docs[4:6], metadata=meta[4:6])          # ids 14, 15: after the largest
    edited.remove([11, 13])                             # "only3" and the tag of 11 go away with them
    edited.add(docs[6:], ids=[2], metadata=meta[6:])
    kept = [0, 2, 4, 5, 6]
    scratch = make(name)
    scratch.index([docs[i] for i in kept], ids=[10, 12, 14, 15, 2], metadata=[meta[i] for i in kept])
    edited.save(tmp_path / "edited.idx")
    scratch.save(tmp_path / "scratch.idx")
    assert (tmp_path / "edited.idx").read_bytes() == (tmp_path / "scratch.idx").read_bytes()
    # Edits of an opened file: ids counted on from the largest (15).
    scratch.index([docs[i] for i in (0, 4, 5, 6, 1)], ids=[10, 14, 15, 2, 16],
                  metadata=[meta[i] for i in (0, 4, 5, 6)] + [{}])
    scratch.save(tmp_path / "scratch.idx")
    for mmap in (False, True):
        loaded = Retriever.load(tmp_path / "edited.idx", mmap=mmap)
        loaded.remove([12])
        loaded.add([docs[1]])
        loaded.save(tmp_path / "loaded.idx")
        assert (tmp_path / "loaded.idx").read_bytes() == (tmp_path / "scratch.idx").read_bytes()


def test_removing_every_document_and_adding_again():
    r = make("BM25")
    r.index(["apple", "banana"], ids=["a", "b"])
    r.remove(["a", "b"])
    assert len(r) == 0 and r.search("apple") == []
    with pytest.raises(ValueError, match="give the ids"):
        Retriever.add(_with_str_ids(), ["x"])
    r.add(["cherry"], ids=[5])
    assert [(h.id, h.index) for h in r.search("cherry")] == [(5, 0)]


def _with_str_ids():
    r = make("BM25")
    r.index(["apple"], ids=["a"])
    return r


# ------------------------------------------------------------------ index files


@pytest.mark.parametrize("name", WEIGHTING)
@pytest.mark.parametrize("mmap", [False, True])
def test_a_saved_retriever_answers_as_before(name, mmap, tmp_path):
    docs = [as_document(name, t) for t in EDIT_TEXTS + ["é \U0001F600 apple", ""]]
    meta = [{"year": 2000 + i, "lang": "en" if i % 2 else "de", "score": i / 3, "ok": i % 3 == 0, "none": None}
            for i in range(len(docs))]
    ids = [f"id-{i}-é" for i in range(len(docs))]
    r = make(name)
    r.index(docs, ids, meta)
    path = tmp_path / "r.idx"
    r.save(path)
    loaded = Retriever.load(path, mmap=mmap)
    assert type(loaded.model) is type(r.model) and len(loaded) == len(r)
    queries = ["apple", "fig date", "banana grape apple", "nothing"]
    for where in (None, {"lang": "en"}, {"year": {">=": 2003, "<": 2007}}, {"ok": True, "none": None}):
        for q in queries:
            assert loaded.search(q, 5, where=where) == r.search(q, 5, where=where)
        for got, expected in zip(loaded.search(queries, 4, where=where), r.search(queries, 4, where=where)):
            assert got.tolist() == expected.tolist() if got.dtype != np.float64 else np.array_equal(got, expected, equal_nan=True)
    again = tmp_path / "again.idx"
    loaded.save(again)
    assert again.read_bytes() == path.read_bytes()


def test_retriever_files_are_model_index_files(tmp_path):
    r = make("BM25")
    r.index(EDIT_TEXTS, metadata=[{"i": i} for i in range(len(EDIT_TEXTS))])
    path = tmp_path / "r.idx"
    r.save(path)
    for mmap in (False, True):
        model = lexoran.load_index(path, mmap=mmap)
        assert model.get_scores([["apple"]]) == r.model.get_scores([["apple"]])
        same = lexoran.BM25()
        same.load_index(path, mmap=mmap)
        assert same.get_scores([["fig"]]) == r.model.get_scores([["fig"]])
    plain = tmp_path / "plain.idx"
    r.model.save_index(plain)
    for mmap in (False, True):
        with pytest.raises(ValueError, match="is a model index file without a retriever: open it with lexoran.load_index"):
            Retriever.load(plain, mmap=mmap)


def test_a_callable_stemmer_is_refused_before_anything_is_written(tmp_path):
    r = Retriever(lexoran.BM25, lexoran.Tokenizer(stemmer=lambda w: w[:3]))
    r.index(["apples", "bananas"])
    path = tmp_path / "r.idx"
    with pytest.raises(ValueError, match=r"cannot save this retriever: its tokenizer's settings cannot be saved \(.*callable"):
        r.save(path)
    assert os.listdir(tmp_path) == []
    path.write_bytes(b"kept")
    with pytest.raises(ValueError):
        r.save(path)
    assert os.listdir(tmp_path) == ["r.idx"] and path.read_bytes() == b"kept"


def test_loading_rebuilds_the_saved_tokenizer(tmp_path):
    r = Retriever(lexoran.BM25, lexoran.Tokenizer(lowercase=False, min_length=2, stopwords=["The"]))
    r.index(["The Apple", "the apple"])
    r.save(tmp_path / "r.idx")
    loaded = Retriever.load(tmp_path / "r.idx")
    assert loaded.tokenizer.settings() == r.tokenizer.settings()
    assert [h.index for h in loaded.search("The Apple")] == [0]


# ------------------------------------------------------------------ damaged files


def saved_file(tmp_path, count=600):
    r = make("BM25")
    r.index([f"apple {i} banana" for i in range(count)], [f"d{i}" for i in range(count)],
            [{"i": i, "s": str(i % 7)} for i in range(count)])
    path = tmp_path / "r.idx"
    r.save(path)
    return path


def test_sections_as_documented(tmp_path):
    path = saved_file(tmp_path, count=600)
    ix = Index(path.read_bytes())
    info = json.loads(bytes(ix.array("retriever.info")))
    assert {k: info[k] for k in ("format", "version", "model", "ids", "metadata", "count", "block")} == {
        "format": "lexoran retriever", "version": 1, "model": "BM25", "ids": "str", "metadata": ["i", "s"],
        "count": 600, "block": 256}
    ends, data = ix.array("retriever.texts.ends"), bytes(ix.array("retriever.texts.bytes"))
    assert data[ends[41]:ends[42]] == b"apple 42 banana"
    assert len(ix.array("retriever.texts.checksums")) == 3
    assert ix.array("retriever.metadata.0.ints")[:3] == [0, 1, 2]
    assert ix.sections["retriever.metadata.0.ints"][1] == 6  # int64
    strings_ends = ix.array("retriever.metadata.1.strings.ends")
    assert len(strings_ends) == 7


def damage_cases():
    """(what, how the bytes change, when the damage shows with mmap: "load" or "read")."""

    def flip_document(ix):
        offset, _ = ix.span("retriever.texts.bytes")
        ends = ix.array("retriever.texts.ends")
        ix.raw[offset + ends[300] + 2] ^= 0x01  # document 301: in the second block

    def unordered_ends(ix):
        ends = ix.array("retriever.texts.ends")
        ends[5], ends[6] = ends[6], ends[5]
        ix.set_array("retriever.texts.ends", ends)

    def short_ends(ix):
        ends = ix.array("retriever.texts.ends")
        ix.set_array("retriever.texts.ends", ends[:-1] + [ends[-1] - 1])

    def bad_place(ix):
        places = ix.array("retriever.metadata.1.ints")
        ix.set_array("retriever.metadata.1.ints", places[:-1] + [99])

    def bad_info(ix):
        info = ix.array("retriever.info")
        ix.set_array("retriever.info", [ord("[")] + info[1:])

    def flip_ids(ix):
        offset, _ = ix.span("retriever.ids.bytes")
        ix.raw[offset] ^= 0x20

    section = r"index file section 'retriever\."
    return [
        # (what, the damage, the error of a read file at load, of a mapped file: at load or, for
        # documents, when first read)
        ("a document's bytes", flip_document, section + r"texts.bytes'\: checksum",
         section + r"texts.bytes'\: items 256 to 511 do not match their checksum"),
        ("ends out of order", unordered_ends, section + r"texts.ends'\: end \d+ follows", None),
        ("ends short of the bytes", short_ends, section + r"texts.ends'\: ends at", None),
        ("a string place past its table", bad_place, section + r"metadata.1.ints'\: value 99 of document 599", None),
        ("the description", bad_info, section + r"info'", None),
        ("the ids' bytes", flip_ids, section + r"ids.bytes'\: checksum", None),
    ]


@pytest.mark.parametrize("what, damage, message, on_read", damage_cases(), ids=[c[0] for c in damage_cases()])
def test_damage_is_named_when_it_shows(what, damage, message, on_read, tmp_path):
    path = saved_file(tmp_path)
    ix = Index(path.read_bytes())
    damage(ix)
    path.write_bytes(ix.sealed())
    with pytest.raises(ValueError, match=message):
        Retriever.load(path, mmap=False)
    if on_read is None:
        with pytest.raises(ValueError, match=message):
            Retriever.load(path, mmap=True)
        return
    message = on_read
    loaded = Retriever.load(path, mmap=True)
    assert loaded.search("apple 3")[0].document == "apple 3 banana"  # first block: fine
    with pytest.raises(ValueError, match=message):
        loaded.search("301")
    with pytest.raises(ValueError, match=message):
        loaded.save(tmp_path / "copy.idx")  # a damaged block is never saved under a fresh checksum
    with pytest.raises(ValueError, match=message):
        loaded.remove(["d0"])


CHILD = """
import os, sys, json
sys.path[:0] = {paths!r}
import lexoran
from lexoran_text import Retriever
raw = open("r.idx", "rb").read()
results = []
for cut in {cuts!r}:
    with open("cut.idx", "wb") as f:
        f.write(raw[:cut])
    for mmap in (False, True):
        try:
            r = Retriever.load("cut.idx", mmap=mmap)
            r.search(["apple 1", "banana 599"], 3)
            results.append([cut, mmap, "loaded"])
        except ValueError as error:
            results.append([cut, mmap, "ValueError", str(error)])
print(json.dumps(results))
"""


def test_truncated_files_raise_value_error_in_a_child(tmp_path):
    path = saved_file(tmp_path)
    size = path.stat().st_size
    cuts = sorted({0, 7, 100, size // 3, size // 2, size - 4096, size - 100, size - 1})
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [p for p in sys.path if p] + [here]
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD.format(paths=paths, cuts=cuts))],
                          cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    results = json.loads(done.stdout.strip().splitlines()[-1])
    assert len(results) == 2 * len(cuts)
    for cut, mmap, outcome, *message in results:
        assert outcome == "ValueError", (cut, mmap)
        assert "truncated" in message[0] or "index file" in message[0], message


# ------------------------------------------------------------------ the sections as such


@pytest.mark.parametrize("mmap", [False, True])
def test_attached_sections_round_trip(mmap, tmp_path):
    model = lexoran.BM25()
    model.set_model([["a", "b"], ["b"]])
    arrays = {
        "retriever.u8": np.array([0, 255], np.uint8), "retriever.u32": np.array([1, 2**32 - 1], np.uint32),
        "retriever.u64": np.array([2**64 - 1], np.uint64), "retriever.i64": np.array([-(2**63), -1, 5], np.int64),
        "retriever.f64": np.array([-0.0, math.inf, 0.1]), "retriever.strided": np.arange(10, dtype=np.uint32)[::3],
        "retriever.empty": np.zeros(0, np.float64),
    }
    path = tmp_path / "x.idx"
    lexoran._save_index(model, path, arrays)
    loaded, sections = lexoran._load_index(path, mmap)
    assert loaded.get_scores([["b"]]) == model.get_scores([["b"]])
    assert list(sections) == list(arrays)
    for name, array in arrays.items():
        assert sections[name].dtype == array.dtype and sections[name].tobytes() == array.tobytes(), name
        assert sections[name].flags.writeable != mmap
    del loaded
    path.unlink()
    assert sections["retriever.i64"].tolist() == [-(2**63), -1, 5]  # the mapping outlives the file's name


@pytest.mark.parametrize("sections, error, words", [
    ({"tf.docs": np.zeros(1, np.uint8)}, ValueError, "not under 'retriever.'"),
    ({"retriever.x": np.zeros(1, np.int32)}, ValueError, "element type int32 is not one of"),
    ({"retriever.x": np.zeros((2, 2), np.uint8)}, ValueError, "one-dimensional"),
    ({"retriever.x": [1, 2]}, TypeError, "must be a NumPy array"),
    ({"retriever.\u00e9": np.zeros(1, np.uint8)}, ValueError, "not printable ASCII"),
    ({b"retriever.x": np.zeros(1, np.uint8)}, TypeError, "section names must be str"),
])
def test_attached_sections_refused_before_writing(sections, error, words, tmp_path):
    model = lexoran.BM25()
    model.set_model([["a"]])
    with pytest.raises(error, match=re.escape(words)):
        lexoran._save_index(model, tmp_path / "x.idx", sections)
    assert os.listdir(tmp_path) == []
    with pytest.raises(TypeError, match="must be a lexoran model"):
        lexoran._save_index(object(), tmp_path / "x.idx", {})


def test_checksum_is_xxh64():
    from index_format import xxh64
    data = np.frombuffer(bytes(range(256)) * 3, np.uint8)
    for cut in (0, 1, 31, 32, 100, 768):
        assert lexoran._checksum(data[:cut]) == xxh64(data[:cut].tobytes())
    with pytest.raises(ValueError, match="C-contiguous"):
        lexoran._checksum(np.zeros((4, 4))[:, ::2])


# ------------------------------------------------------------------ progress


def test_progress_is_shown_when_asked(capsys):
    r = make("BM25")
    r.index(["apple"] * 5, show_progress=True)
    r.search(["apple"] * 3, 2, show_progress=True)
    err = capsys.readouterr().err
    assert "building the index" in err and "searching" in err and "3/3" in err
    r.index(["apple"] * 5, show_progress=False)
    r.search(["apple"] * 3, 2)
    assert capsys.readouterr().err == ""
    with pytest.raises(TypeError, match="show_progress must be a bool"):
        r.index(["apple"], show_progress=1)
