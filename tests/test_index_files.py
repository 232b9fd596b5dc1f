"""Index files: exact round trips, the documented layout, damaged files, memory-mapped opening,
pickling and copies.

The file is taken apart with the reader in index_format.py, written from docs/index-format.md
alone, so damage can be placed precisely: into one section, into one header field, or as a
structural fault whose checksums are made right again so that only the structure is wrong.
"""

import copy
import hashlib
import math
import multiprocessing
import os
import pathlib
import pickle
import re
import struct
import subprocess
import sys
import tempfile
import textwrap

import pytest
from hypothesis import given, settings, strategies as st

import lexoran
from index_format import (
    F64,
    Index,
    U8,
    U64,
    xxh64,
    MAGIC,
    lazily_checked,
    expected_layout,
    section_type,
    vector_checksums,
    terms_of,
    decode,
)
from helpers import (
    OTHER_PARAMS,
    CLASS_ORDER,
    DEFAULTS,
    IDFS,
    OWN_ATTRS,
    VOCAB,
    WEIGHTS,
    args,
    assert_same,
    check_retrieval,
    corpora,
    model_params,
    param,
    queries,
    state,
)

MODEL_FILES = CLASS_ORDER[1:]  # classes that write model files (Base's save_model does nothing)

def test_xxh64_reference_values():
    assert xxh64(b"") == 0xEF46DB3751D8E999
    assert xxh64(b"abc") == 0x44BC2CF5AD770999


def check_layout(raw, obj):
    """Everything docs/index-format.md promises about the bytes of one file."""
    name = type(obj).__name__
    ix = Index(raw)
    assert ix.magic == MAGIC and ix.version == 1 and ix.class_name == name
    assert ix.file_len == len(raw)
    assert ix.table_end == ix.header_len - 8
    assert struct.unpack_from("<Q", raw, ix.header_len - 8)[0] == xxh64(raw[:ix.header_len - 8]), "header checksum"
    fields = len(obj.field_dl) if name == "BM25F" else 0
    derived = "freq.places" in ix.sections
    assert not (derived and name in ("Base", "BM25T", "BM25F")), "only coded weights carry freq's places"
    members, sections = expected_layout(name, fields, derived)
    assert set(ix.members) == members
    assert set(ix.sections) == sections
    covered = [(0, ix.header_len)]
    for sec, (_, typ, offset, count, checksum) in ix.sections.items():
        assert typ == section_type(sec, typ), sec
        assert offset % 64 == 0, sec
        start, size = ix.span(sec)
        assert start + size <= len(raw), sec
        assert checksum == xxh64(raw[start:start + size]), f"checksum of {sec}"
        if size:
            covered.append((start, start + size))
    covered.sort()
    for (_, end), (start, _) in zip(covered, covered[1:] + [(len(raw), 0)]):
        assert end <= start, "sections overlap"
        assert raw[end:start] == bytes(start - end), "padding is not zero"

    words = terms_of(ix)
    assert len(set(words)) == len(words), "vocabulary terms repeat"
    for sec in ix.sections:
        if sec.endswith(".terms"):
            ids = ix.array(sec)
            assert ids == sorted(set(ids)) and all(i < len(words) for i in ids), sec
    assert ix.array("tf.checksums") == vector_checksums(ix)
    for prefix in ("", "profile_"):
        docs, ends = ix.array(f"tf.{prefix}docs"), ix.array(f"tf.{prefix}ends")
        sizes = ix.array("tf.sizes" if not prefix else "tf.profile_sizes")
        for (a, b), size in zip(zip([0] + ends, ends), sizes):
            run = docs[a:b]
            assert run == sorted(set(run)) and all(d < size for d in run), f"tf.{prefix}docs"

    decoded = decode(ix, name)
    field_df = decoded.pop("field_df", None)
    assert_same(decoded, state(obj), f"{name} file")
    if name == "BM25F":
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "m.pkl")
            obj.save_model(path)
            with open(path, "rb") as f:
                assert_same(field_df, pickle.load(f)["field_df"], "field_df")


# ------------------------------------------------------------ objects

CORPUS_A = [["a", "b", "a"], ["b", "c"], ["c", "a", "d"], [], ["a", "a", "b"], ["d", "é"]]
CORPUS_B = [["x"], ["y", "x"]]
FIELDS_A = [CORPUS_A, [["d"], [], ["a", "a"], ["b"], ["c", "c", "b"], ["a"]]]
FIELDS_B = [[["x"], ["y", "x"]]]
ALL_DEFAULTS = {**DEFAULTS, "Base": {}, "BM25F": {"k": 1.5, "b": [0.75, 0.75], "w": [3.0, 1.0]}}


def build(name, corpus, params):
    return fill(getattr(lexoran, name)(), corpus, params)


def fill(obj, corpus, params):
    name = type(obj).__name__
    if name == "Base":
        obj.init(corpus)
        obj.set_idf()
    elif name == "BM25F":
        obj.set_model(corpus, params["k"], params["b"], params["w"])
    else:
        obj.set_model(corpus, *args(name, params))
    return obj


def make(name, which="A"):
    """A: a model with some substance (the damage below needs every kind of section filled); B: another."""
    if which == "B":
        return build(name, FIELDS_B if name == "BM25F" else CORPUS_B, OTHER_PARAMS[name])
    obj = build(name, FIELDS_A if name == "BM25F" else CORPUS_A, ALL_DEFAULTS[name])
    if name == "Base":
        obj.tf = {"a": [1.0, 0.0, 2.0, 0.0, 0.0, -0.0], "zz": [math.nan] * 6}
    return obj


def saved_bytes(save):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "saved")
        save(path)
        with open(path, "rb") as f:
            return f.read()


def index_bytes(obj):
    return saved_bytes(obj.save_index)


def model_bytes(obj):
    return saved_bytes(obj.save_model)


def digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


# ------------------------------------------------------------ round trips


@st.composite
def field_corpora(draw):
    docs = draw(st.integers(0, 12))
    field = st.lists(st.lists(st.sampled_from(VOCAB), max_size=4), min_size=docs, max_size=docs)
    return [draw(field) for _ in range(draw(st.integers(0, 3)))]


PARAMS = {
    **model_params,
    "Base": st.just({}),
    "BM25F": st.fixed_dictionaries(
        {"k": param(1.5, 1.2), "b": st.lists(param(0.75, 0.0, 1.0), max_size=3),
         "w": st.lists(param(3.0, 1.0, 0.0), max_size=3)}
    ),
}
CORPORA = {name: field_corpora() if name == "BM25F" else corpora for name in CLASS_ORDER}
WRITTEN_TERMS = st.sampled_from(["a", "new", "日本", ""])


def random_object(name, data):
    """A built model, and sometimes weights, idf and df written over it from Python."""
    obj = build(name, data.draw(CORPORA[name], label="corpus"), data.draw(PARAMS[name], label="params"))
    if data.draw(st.booleans(), label="write attributes"):
        n = obj.doc_n
        vec = st.lists(st.sampled_from(WEIGHTS), min_size=n, max_size=n)
        obj.tf = {**obj.tf, **data.draw(st.dictionaries(WRITTEN_TERMS, vec, max_size=3), label="tf")}
        obj.idf = data.draw(st.dictionaries(WRITTEN_TERMS, st.sampled_from(IDFS)), label="idf")
        obj.df = data.draw(st.dictionaries(WRITTEN_TERMS, st.sampled_from(IDFS)), label="df")
    return obj


def check_copy(dup, src, expected, qs):
    """dup is src again: every attribute, every ranking (oracle), NumPy search on two threads."""
    assert type(dup) is type(src)
    assert_same(state(dup), expected)
    doc_n, tf, idf = expected["doc_n"], expected["tf"], expected["idf"]
    check_retrieval(dup, doc_n, tf, idf, qs)
    scores, indices = dup.search(qs, n=doc_n, threads=2)
    exp_s, exp_i = src.get_topk(qs, doc_n)
    assert_same(scores.tolist(), exp_s, "search scores")
    assert_same(indices.tolist(), exp_i, "search indices")


def check_index_round_trip(src, qs, tmp):
    name = type(src).__name__
    expected = state(src)
    path = os.path.join(tmp, "src.lxi")
    src.save_index(path)
    raw = pathlib.Path(path).read_bytes()
    copies = {}
    for mmap in (False, True):
        obj = make(name, "B")  # holds something else first: a load replaces all of it
        obj.load_index(path, mmap=mmap)
        copies[f"load_index(mmap={mmap})"] = obj
        copies[f"lexoran.load_index(mmap={mmap})"] = lexoran.load_index(path, mmap=mmap)
    original_model = model_bytes(src) if name in MODEL_FILES else None
    for label, dup in copies.items():
        check_copy(dup, src, expected, qs)
        assert index_bytes(dup) == raw, f"{label}: index file differs"
        if original_model is not None:
            assert model_bytes(dup) == original_model, f"{label}: model file differs"
    assert pathlib.Path(path).read_bytes() == raw


@pytest.mark.parametrize("name", CLASS_ORDER)
@settings(max_examples=20, deadline=None)
@given(data=st.data(), qs=queries)
def test_index_round_trip_of_random_models(name, data, qs):
    src = random_object(name, data)
    with tempfile.TemporaryDirectory() as tmp:
        check_index_round_trip(src, qs, tmp)


@pytest.mark.parametrize("name", CLASS_ORDER)
@settings(max_examples=20, deadline=None)
@given(data=st.data())
def test_file_layout_is_as_documented(name, data):
    obj = random_object(name, data)
    check_layout(index_bytes(obj), obj)


DEGENERATE = [
    ("BM25", [["a"], [], ["a", "b"]], {"k": 1.2, "b": 1.0}),  # 0/0 for the empty document
    ("BM25", CORPUS_A, {"k": 0.0, "b": 0.75}),
    ("BM25", [], {"k": 1.5, "b": 0.75}),  # avgdl is NaN
    ("TFIDF", [[], [], []], {}),
    ("BM11", [[], ["a"]], {"k": math.inf}),
    ("BM15", CORPUS_A, {"k": -0.0}),
    ("BM25L", CORPUS_A, {"k": 1.5, "b": math.nan, "delta": -1.0}),
    ("BM25Plus", [["a"] * 50, ["b"]], {"k": 1e300, "b": 1.0, "delta": 1e-300}),
    ("BM25", [[f"w{i}" for i in range(300)], ["w299", "w1", "w299"]], {"k": 1.5, "b": 0.75}),  # places of 2 bytes
    ("BM25T", CORPUS_A, {"k": 1.5, "b": 0.75, "eps": math.nan, "max_iter": 0}),
    ("BM25T", CORPUS_A, {"k": 17.0, "b": 0.75, "eps": 0.05, "max_iter": 2**32 - 1}),  # converges early
    ("BM25F", [], {"k": 1.5, "b": [], "w": []}),
    ("BM25F", [[["a"], []], [[], []]], {"k": 0.0, "b": [1.0, 1.0], "w": [1.0, -1.0]}),
    ("Base", [[]], {}),
    ("Base", [], {}),
]


@pytest.mark.parametrize("name, corpus, params", DEGENERATE)
def test_index_round_trip_of_degenerate_models(name, corpus, params, tmp_path):
    src = build(name, corpus, params)
    qs = [["a"], ["b", "a", "zz"], []]
    check_index_round_trip(src, qs, str(tmp_path))
    check_layout(index_bytes(src), src)


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_files_depend_on_nothing_but_the_contents(name, tmp_path):
    """Per-table hash keys differ from object to object; the bytes may not. Paths of any kind."""
    first, second = make(name), make(name)
    target = tmp_path / "m.lxi"
    first.save_index(target)
    assert os.listdir(tmp_path) == ["m.lxi"]
    second.save_index(os.fsencode(tmp_path / "again.lxi"))
    assert target.read_bytes() == (tmp_path / "again.lxi").read_bytes() == index_bytes(first)
    loaded = lexoran.load_index(filepath=target)
    assert_same(state(loaded), state(first))
    into = make(name, "B")
    into.load_index(filepath=os.fsencode(target), mmap=True)
    assert_same(state(into), state(first))


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_terms_that_are_not_utf8_survive(name, tmp_path):
    corpus = [[b"\xff", "a"], ["a", b"\xfe\xff"], []]
    src = build(name, [corpus, corpus] if name == "BM25F" else corpus, ALL_DEFAULTS[name])
    if name == "Base":
        src.tf = {b"\xff": [1.0, 0.0, 2.0]}
        src.idf = {b"\xff": 1.5}
    qs = [[b"\xff"], [b"\xfe\xff", "a"], [b"\xfe"]]
    path = tmp_path / "m.lxi"
    src.save_index(path)
    for dup in (lexoran.load_index(path), lexoran.load_index(path, mmap=True), pickle.loads(pickle.dumps(src))):
        assert_same(dup.get_scores(qs), src.get_scores(qs))
        assert_same(dup.dl, src.dl)
        assert index_bytes(dup) == path.read_bytes()


# ------------------------------------------------------------ damaged files


def refused(load, path, pattern, label):
    """load(path) raises ValueError whose message matches pattern (case-insensitive)."""
    try:
        load(path)
    except ValueError as err:
        message = str(err)
        assert re.search(pattern, message, re.I), f"{label}: message {message!r} does not match {pattern!r}"
        # names read from a damaged file may hold any byte; a message cut at one loses what was wrong
        quotes = re.sub(r"(?<=\w)'(?=\w)", "", message).count("'")
        assert quotes % 2 == 0, f"{label}: message cut short: {message!r}"
    except Exception as err:  # noqa: BLE001 - any other outcome is the failure being reported
        pytest.fail(f"{label}: {type(err).__name__}: {err}")
    else:
        pytest.fail(f"{label}: loaded without an error")


def nonempty(ix):
    return [sec for sec in ix.sections if ix.span(sec)[1]]


def truncated_header(good):
    ix = Index(good)
    cuts = sorted({1, 7, 8, 12, 16, 24, 27, ix.member_count_pos + 2, ix.section_count_pos + 2,
                   ix.header_len // 2, ix.header_len - 8, ix.header_len - 1})
    return [(f"cut at {c}", good[:c], ".") for c in cuts]


def truncated_sections(good):
    ix = Index(good)
    out = []
    for sec in nonempty(ix):
        offset, size = ix.span(sec)
        out.append((f"cut inside {sec}", good[:offset + size // 2], "."))
    return out + [("last byte missing", good[:-1], ".")]


def flipped_sections(good):
    ix = Index(good)
    out = []
    for sec in nonempty(ix):
        offset, size = ix.span(sec)
        raw = bytearray(good)
        raw[offset + size // 2] ^= 0x10
        out.append((f"byte flipped in {sec}", bytes(raw), re.escape(sec)))
    return out


def flipped_header(good):
    """Every byte of the fixed fields, then every 5th: each must fail the header checksum or a field check."""
    out = []
    for pos in [*range(28), *range(28, Index(good).header_len, 5)]:
        raw = bytearray(good)
        raw[pos] ^= 0x01
        out.append((f"header byte {pos} flipped", bytes(raw), "."))
    return out


def identity(good):
    """Wrong magic, version, class name and header fields, each with the header checksum made right."""
    def edit(change, pattern, label):
        ix = Index(good)
        change(ix)
        out.append((label, ix.sealed(), pattern))

    out = [("a model pickle's first bytes", b"\x80\x04" + good[2:], ".")]
    edit(lambda ix: ix.rename(0, MAGIC, b"\x89LEXORAM"), ".", "magic")
    edit(lambda ix: ix.rename(0, MAGIC, b"\x89lexoran"), ".", "magic case")
    for version in (2, 0xFFFFFFFF):
        edit(lambda ix: struct.pack_into("<I", ix.raw, 8, version), "version", f"version {version}")
    first = Index(good).class_name.encode()
    edit(lambda ix: ix.rename(ix.class_pos + 4, first, b"X" * len(first)), ".", "unknown class")
    for size in (len(good) + 64, len(good) - 1):
        edit(lambda ix: struct.pack_into("<Q", ix.raw, 16, size), "length|bytes|size", f"file length {size}")
    for field, value in [("class name length", 0xFFFFFFFF), ("member count", 0xFFFFFFFF),
                         ("section count", 0xFFFFFFFF), ("member count", 0), ("section count", 0)]:
        def change(ix, field=field, value=value):
            pos = {"class name length": ix.class_pos, "member count": ix.member_count_pos,
                   "section count": ix.section_count_pos}[field]
            struct.pack_into("<I", ix.raw, pos, value)
        edit(change, ".", f"{field} {value}")
    edit(lambda ix: struct.pack_into("<H", ix.raw, ix.members["doc_n"][0], 0xFFFF), ".", "member name length")
    edit(lambda ix: struct.pack_into("<I", ix.raw, ix.members["doc_n"][0] + 8, 0xFFFFFFFF), ".",
         "member element count")
    edit(lambda ix: struct.pack_into("<H", ix.raw, ix.sections["dl"][0], 0xFFFF), ".", "section name length")
    for h in (0, 8, len(good) + 8, 0xFFFFFFFF):
        raw = bytearray(good)
        struct.pack_into("<I", raw, 12, h)
        out.append((f"header length {h}", bytes(raw), "."))
    out.append(("bytes past the end", good + bytes(64), "."))
    return out


def twice(ix):
    """Overwrite one term with an earlier term of the same length."""
    ends = ix.array("vocabulary.ends")
    spans = list(zip([0] + ends, ends))
    data = ix.array("vocabulary.bytes")
    (a, b), (c, d) = next((s, t) for i, s in enumerate(spans) for t in spans[i + 1:] if s[1] - s[0] == t[1] - t[0])
    data[c:d] = data[a:b]
    ix.set_array("vocabulary.bytes", data)


def structure(good):
    """Faults that only the structure shows: every checksum in the file is right again."""
    out = []
    probe = Index(good)
    words = len(terms_of(probe))
    filled = set(nonempty(probe))

    def edit(change, pattern, label):
        ix = Index(good)
        change(ix)
        out.append((label, ix.sealed(), pattern))

    def set_last(sec, value):
        return lambda ix: ix.set_array(sec, ix.array(sec)[:-1] + [value(ix.array(sec))])

    edit(lambda ix: ix.set_member("doc_n", ix.member("doc_n") + 1), "doc_n|dl|freq|tf", "doc_n one more")
    edit(lambda ix: ix.set_member("doc_n", 0), "doc_n|dl|freq|tf", "doc_n zero")
    for sec in ("tf.ends", "freq.ends", "vocabulary.ends", "field_dl.ends", "tf.profile_ends"):
        if sec in filled:
            edit(set_last(sec, lambda a: a[-1] - 1 if a[-1] else 1), sec.split(".")[0], f"{sec} short of the end")
            edit(set_last(sec, lambda a: a[-1] + 1), sec.split(".")[0], f"{sec} past the end")
    for sec in ("dl", "freq.ends"):
        if sec in filled:
            edit(lambda ix, s=sec: ix.drop_last(s), "doc_n|dl|freq",
                 f"{sec} one element short")
    for sec in sorted(filled):
        if sec.endswith(".terms"):
            edit(set_last(sec, lambda a: words), sec.split(".")[0], f"{sec}: id past the vocabulary")
            if len(probe.array(sec)) > 1:
                edit(lambda ix, s=sec: ix.set_array(s, ix.array(s)[::-1]), sec.split(".")[0], f"{sec} descending")
        if sec.endswith(".entries"):
            edit(lambda ix, s=sec: ix.set_array(s, [words] + ix.array(s)[1:]), sec.split(".")[0],
                 f"{sec}: id past the vocabulary")
    # documents listed twice, past the vector's length; a size, a profile that do not exist
    ends = probe.array("tf.ends")
    runs = [(a, b) for a, b in zip([0] + ends, ends) if b - a >= 2]
    assert runs, "the sample model lists two documents for some term"
    start = runs[0][0]
    edit(lambda ix: ix.set_array("tf.docs", [d if i != start + 1 else ix.array("tf.docs")[start]
                                             for i, d in enumerate(ix.array("tf.docs"))]), "tf", "tf.docs repeat")
    edit(lambda ix: ix.set_array("tf.docs", sorted(ix.array("tf.docs"), reverse=True)), "tf", "tf.docs descending")
    first_end, size = ends[0], probe.array("tf.sizes")[0]
    if first_end:
        edit(lambda ix: ix.set_array("tf.docs", [size if i == first_end - 1 else d
                                                 for i, d in enumerate(ix.array("tf.docs"))]),
             "tf", "tf.docs past the vector's length")
    edit(set_last("tf.sizes", lambda a: a[-1] + 1), "doc_n|tf", "a vector longer than doc_n")
    n_tables = len(probe.array("tf.table_ends"))
    edit(set_last("tf.tables", lambda a: n_tables), "tf", "tf.tables: a code table that does not exist")
    if "tf.codes" in filled:
        edit(set_last("tf.codes", lambda a: 0xFFFF), "tf", "tf.codes: a code past its table")
    if "freq.places" in filled:
        # freq kept as places: each must land inside its row, one posting a slot, one per posting
        count = probe.sections["freq.places"][3]
        widest = 0xFF if probe.sections["freq.places"][1] == U8 else 0xFFFF
        edit(set_last("freq.places", lambda a: widest), "freq", "freq.places: a place past its row")
        edit(lambda ix: ix.set_array("freq.places", [0] * count), "freq", "freq.places: two postings in one slot")
        edit(lambda ix: ix.drop_last("freq.places"), "freq", "freq.places one element short")
        edit(lambda ix: ix.drop_last("freq.counts"), "freq",
             "freq.counts: a code without a count")
        edit(lambda ix: ix.set_member("freq.rows", ix.member("freq.rows") + 1), "freq|doc_n", "freq.rows one more")
    n_profiles = len(probe.array("tf.profile_sizes"))
    edit(set_last("tf.profiles", lambda a: n_profiles), "tf", "a profile that does not exist")
    edit(twice, "vocabulary", "a term twice")
    # kinds, types, names and places of members and sections
    edit(lambda ix: struct.pack_into("<B", ix.raw, ix.members["avgdl"][0] + 2 + len("avgdl"), 3), "avgdl",
         "avgdl stored as u64")
    edit(lambda ix: ix.set_entry("tf.values", "type", U64), re.escape("tf.values"), "tf.values as u64")
    edit(lambda ix: ix.set_entry("vocabulary.ends", "type", F64), re.escape("vocabulary.ends"),
         "vocabulary.ends as f64")
    edit(lambda ix: ix.rename(ix.members["doc_n"][0] + 2, b"doc_n", b"doc_x"), "doc_n", "doc_n missing")
    for sec in ("idf.values", "tf.docs"):
        edit(lambda ix, s=sec: ix.rename(ix.sections[s][0] + 2, s.encode(), s[:-1].encode() + b"x"),
             re.escape(sec), f"{sec} missing")
    target = sorted(filled, key=lambda s: probe.sections[s][2])[0]
    edit(lambda ix: ix.set_entry(target, "offset", ix.sections[target][2] + 8), re.escape(target),
         f"{target} not aligned")
    edit(lambda ix: ix.set_entry(target, "count", 1 << 40), re.escape(target), f"{target} far past the end")
    edit(lambda ix: struct.pack_into("<Q", ix.raw, ix.field_pos(target, "offset"), (1 << 64) - 64), re.escape(target),
         f"{target} at the end of the address space")
    return out


def one_reading(good):
    """What a loose reader might take either way: padding that is not zero, a member or a section
    listed twice (the second entry holding other values), a term's own checksum that is wrong."""
    probe = Index(good)
    out = []

    def edit(change, pattern, label):
        ix = Index(good)
        change(ix)
        out.append((label, ix.sealed(), pattern))

    extents = sorted((offset, offset + size) for offset, size in map(probe.span, probe.sections))
    gaps = [(a, b) for (_, a), (b, _) in zip([(0, probe.header_len)] + extents, extents) if a < b]
    assert gaps, "the sample file holds padding"
    for a, b in {gaps[0], gaps[-1]}:
        edit(lambda ix, at=(a + b) // 2: ix.raw.__setitem__(at, 0x5A), "padding", f"padding byte {(a + b) // 2}")
    edit(lambda ix: ix.list_twice("avgdl", [ix.member("avgdl") + 1]), "avgdl.*twice", "member avgdl listed twice")
    edit(lambda ix: ix.list_twice("idf.values", [v + 1 for v in ix.array("idf.values")]), r"idf\.values.*twice",
         "section idf.values listed twice")
    edit(lambda ix: ix.set_array("tf.checksums", ix.array("tf.checksums")[:-1] + [ix.array("tf.checksums")[-1] ^ 1]),
         "weights of term", "tf.checksums: the last term's entry wrong")
    return out


# Places whose checksum is right are only known to make whole rows once freq is rebuilt from them.
CHECKED_WHEN_ROWS_ARE_READ = ("freq.places: a place past its row", "freq.places: two postings in one slot")

DAMAGE = {
    "truncated header": truncated_header,
    "truncated sections": truncated_sections,
    "flipped section bytes": flipped_sections,
    "flipped header bytes": flipped_header,
    "identity": identity,
    "structure": structure,
    "one reading": one_reading,
}


@pytest.mark.parametrize("mmap", [False, True], ids=["read", "mmap"])
@pytest.mark.parametrize("kind", list(DAMAGE))
@pytest.mark.parametrize("name", CLASS_ORDER)
def test_damaged_files_are_refused_and_change_nothing(name, kind, mmap, tmp_path):
    cases = DAMAGE[kind](index_bytes(make(name)))
    obj = make(name, "B")
    before = state(obj)
    path = str(tmp_path / "bad.lxi")
    for label, raw, pattern in cases:
        pathlib.Path(path).write_bytes(raw)
        put_off = mmap and not label.startswith("cut") and any(lazily_checked(w) for w in re.findall(r"[\w.]+", label))
        if put_off or label in CHECKED_WHEN_ROWS_ARE_READ:
            # checked when first used: refused at open, or the first read of the damaged part fails
            for load in (lambda p: obj.load_index(p, mmap=True), lambda p: lexoran.load_index(p, mmap=True)):
                try:
                    loaded = load(path) or obj
                except ValueError:
                    assert_same(state(obj), before, f"{name} after {label}")
                    continue
                member = next(w for w in re.findall(r"[\w.]+", label) if lazily_checked(w)).split(".")[0]
                refused(state, loaded, f"{member}|weights", f"first use after {label}")
                obj = make(name, "B")
            continue
        refused(lambda p: obj.load_index(p, mmap=mmap), path, pattern, label)
        refused(lambda p: lexoran.load_index(p, mmap=mmap), path, ".", f"lexoran.load_index: {label}")
        assert_same(state(obj), before, f"{name} after {label}")
    assert_same(obj.get_scores([["x"], ["y", "x"]]), make(name, "B").get_scores([["x"], ["y", "x"]]))


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_a_wrong_term_checksum_is_refused_alike_in_both_modes(name, tmp_path):
    """Read whole, a file has every term's own checksum checked at load, in the words a mapped
    object uses when the term is first used."""
    ix = Index(index_bytes(make(name)))
    sums = ix.array("tf.checksums")
    ix.set_array("tf.checksums", [sums[0] ^ 1] + sums[1:])
    path = tmp_path / "m.lxi"
    path.write_bytes(ix.sealed())
    term = terms_of(ix)[ix.array("tf.terms")[0]].decode()
    with pytest.raises(ValueError) as read:
        lexoran.load_index(path)
    mapped = lexoran.load_index(path, mmap=True)
    with pytest.raises(ValueError) as used:
        mapped.get_scores([[term]])
    assert str(read.value) == str(used.value)
    assert "weights of term" in str(read.value)


CROSS = [("BM25", "BM11"), ("BM11", "BM15"), ("BM25L", "BM25Plus"), ("BM25", "TFIDF"), ("BM25T", "BM25"),
         ("BM25", "BM25F"), ("BM25F", "BM25"), ("BM25", "Base"), ("Base", "BM25")]


@pytest.mark.parametrize("mmap", [False, True], ids=["read", "mmap"])
@pytest.mark.parametrize("writer, reader", CROSS)
def test_a_file_loads_only_into_its_own_class(writer, reader, mmap, tmp_path):
    path = tmp_path / "m.lxi"
    make(writer).save_index(path)
    obj = make(reader, "B")
    before = state(obj)
    with pytest.raises(ValueError) as err:
        obj.load_index(path, mmap=mmap)
    assert writer in str(err.value) and reader in str(err.value), str(err.value)
    assert_same(state(obj), before)
    assert type(lexoran.load_index(path, mmap=mmap)) is getattr(lexoran, writer)


@pytest.mark.parametrize("mmap", [False, True], ids=["read", "mmap"])
@pytest.mark.parametrize("case", ["empty", "model pickle", "corpus pickle", "directory", "missing"])
def test_files_that_are_no_index(case, mmap, tmp_path):
    path = tmp_path / "f"
    if case == "empty":
        path.write_bytes(b"")
    elif case == "model pickle":
        make("BM25").save_model(path)
    elif case == "corpus pickle":
        lexoran.Base().save_corpus(path, ["a b"])
    elif case == "directory":
        path.mkdir()
    error = {"directory": (IsADirectoryError, ValueError), "missing": FileNotFoundError}.get(case, ValueError)
    obj = make("BM25")
    before = state(obj)
    with pytest.raises(error):
        obj.load_index(path, mmap=mmap)
    with pytest.raises(error):
        lexoran.load_index(path, mmap=mmap)
    assert_same(state(obj), before)


# ------------------------------------------------------------ memory-mapped objects


def set_tf_b(obj):
    name = type(obj).__name__
    if name == "BM25F":
        obj.set_tf(2, 2.0, [0.5, 0.25], [1.0, 2.0])
    elif name == "Base":
        obj.set_tf(1.0, 0.5)  # does nothing on a plain Base
    else:
        obj.set_tf(*args(name, OTHER_PARAMS[name]))


def set_model_b(obj):
    name = type(obj).__name__
    fill(obj, FIELDS_B if name == "BM25F" else CORPUS_B, OTHER_PARAMS[name])


def load_model_b(obj):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "m.pkl")
        make(type(obj).__name__, "B").save_model(path)
        obj.load_model(path)


def load_index_b(obj):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "m.lxi")
        make(type(obj).__name__, "B").save_index(path)
        obj.load_index(path, mmap=True)


def write_params(obj):
    for p in OWN_ATTRS[type(obj).__name__]:
        value = getattr(obj, p)
        if isinstance(value, float):
            setattr(obj, p, -value)


MUTATIONS = {
    "tf written": lambda o: setattr(o, "tf", {**o.tf, "b": [0.5] * o.doc_n, "new": [-1.0] * o.doc_n}),
    "idf written": lambda o: setattr(o, "idf", {"a": 2.0, "zz": -1.0}),
    "statistics written": lambda o: (setattr(o, "dl", [d + 1 for d in o.dl]), setattr(o, "df", {"q": 1.0})),
    "parameters written": write_params,
    "set_idf": lambda o: o.set_idf(),
    "set_tf": set_tf_b,
    "set_model": set_model_b,
    "init": lambda o: o.init([["q", "a"]] + [["a"]] * (o.doc_n - 1)),  # BM25F keeps doc_n fields' lengths
    "load_model": load_model_b,
    "load_index": load_index_b,
}


@pytest.mark.parametrize("mutation", list(MUTATIONS))
@pytest.mark.parametrize("name", CLASS_ORDER)
def test_changing_a_mapped_object_leaves_the_file_alone(name, mutation, tmp_path):
    path = tmp_path / "m.lxi"
    make(name).save_index(path)
    before = digest(path)
    mapped, bystander = lexoran.load_index(path, mmap=True), lexoran.load_index(path, mmap=True)
    owned = lexoran.load_index(path)
    original = state(owned)
    MUTATIONS[mutation](mapped)
    MUTATIONS[mutation](owned)
    assert_same(state(mapped), state(owned))
    qs = [["a"], ["b", "c", "a"], ["x", "new"]]
    assert_same(mapped.get_scores(qs), owned.get_scores(qs))
    assert digest(path) == before
    assert_same(state(bystander), original)
    assert index_bytes(mapped) == index_bytes(owned)


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_mapped_object_outlives_its_file(name, tmp_path):
    path = tmp_path / "m.lxi"
    src = make(name)
    src.save_index(path)
    mapped = make(name, "B")
    mapped.load_index(path, mmap=True)
    expected = state(src)
    qs = [["a"], ["d", "a", "a"], ["é"]]
    scores = src.get_scores(qs)

    mapped.save_index(path)  # over the file it maps: a new file replaces it
    assert_same(state(lexoran.load_index(path)), expected)
    make(name, "B").save_index(path)
    assert_same(state(lexoran.load_index(path)), state(make(name, "B")))
    assert_same(state(mapped), expected)
    os.remove(path)
    assert_same(mapped.get_scores(qs), scores)
    assert_same(mapped.get_topk(qs, 3), src.get_topk(qs, 3))
    for dup in (copy.deepcopy(mapped), pickle.loads(pickle.dumps(mapped))):
        assert_same(state(dup), expected)


# ------------------------------------------------------------ pickling and copies

COPIES = {
    **{f"pickle{p}": (lambda o, p=p: pickle.loads(pickle.dumps(o, p)))
       for p in range(2, pickle.HIGHEST_PROTOCOL + 1)},
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
}


@pytest.mark.parametrize("how", list(COPIES))
@pytest.mark.parametrize("name", CLASS_ORDER)
def test_copies_are_equal_and_independent(name, how):
    src = make(name)
    write_params(src)  # negated parameters: written values travel as they are
    expected = state(src)
    dup = COPIES[how](src)
    check_copy(dup, src, expected, [["a"], ["b", "a", "zz"], []])
    set_model_b(dup)
    dup.idf = {"a": 5.0}
    assert_same(state(src), expected)


@pytest.mark.parametrize("name", CLASS_ORDER)
def test_pickle_carries_the_index_file(name):
    src = make(name)
    data = pickle.dumps(src)
    assert index_bytes(src) in data
    assert pickle.dumps(pickle.loads(data)) == data


@pytest.mark.parametrize("protocol", [0, 1])
def test_oldest_pickle_protocols_are_refused_cleanly(protocol):
    """Protocols 0 and 1 rebuild objects through copyreg, which cannot make these; in a child
    process, so that a crash there cannot end the suite."""
    code = textwrap.dedent(f"""
        import pickle, lexoran
        m = lexoran.BM25()
        m.set_model([["a", "b"], ["b"]], 1.2, 0.5)
        try:
            pickle.dumps(m, {protocol})
        except pickle.PicklingError as error:
            print("refused:", error)
    """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert (run.returncode, run.stdout) == (0, "refused: lexoran objects are pickled with protocol 2 or higher\n"), \
        run.stderr[-2000:]


def echo(obj, qs):
    """Runs in a spawned process: the model arrives pickled and goes back pickled."""
    return obj, obj.get_scores(qs)


def test_model_crosses_a_spawned_process():
    src = make("BM25T")
    qs = [["a"], ["c", "d", "a"]]
    with multiprocessing.get_context("spawn").Pool(1) as pool:
        back, scores = pool.apply(echo, (src, qs))
    assert_same(scores, src.get_scores(qs))
    check_copy(back, src, state(src), qs)


def damaged_pickles(data):
    start = data.index(MAGIC)
    ix = Index(data[start:])
    end = start + ix.file_len
    good = data[start:end]
    out = []
    for label, raw, _ in flipped_sections(good)[:3] + [c for c in identity(good) if c[0].startswith(("magic", "version"))]:
        if len(raw) == len(good):
            out.append((label, data[:start] + raw + data[end:]))
    return out


@pytest.mark.parametrize("name", ["BM25", "BM25F", "Base"])
def test_unpickling_damaged_bytes_is_refused(name):
    cases = damaged_pickles(pickle.dumps(make(name)))
    assert len(cases) >= 4
    for label, data in cases:
        refused(pickle.loads, data, ".", label)


# ------------------------------------------------------------ failed saves


def shorter(attr):
    return lambda o: setattr(o, attr, getattr(o, attr)[:-1])


SIZE_FAULTS = [
    (name, label, edit)
    for name in CLASS_ORDER
    for label, edit in [
        ("doc_n", lambda o: setattr(o, "doc_n", o.doc_n + 1)),
        ("tf", lambda o: setattr(o, "tf", {**o.tf, "a": [1.0] * (o.doc_n - 1)})),
    ]
] + [
    (name, label, edit)
    for name in CLASS_ORDER[:-1]
    for label, edit in [("dl", shorter("dl")), ("freq", lambda o: setattr(o, "freq", o.freq + [{}]))]
] + [
    ("BM25F", "field_dl", lambda o: setattr(o, "field_dl", [o.field_dl[0], o.field_dl[1][:-1]])),
    ("BM25F", "field_avgdl", shorter("field_avgdl")),
    ("BM25F", "field_freq", shorter("field_freq")),
]


@pytest.mark.parametrize("name, member, edit", [pytest.param(*c, id=f"{c[0]}-{c[1]}") for c in SIZE_FAULTS])
def test_save_of_sizes_that_disagree_changes_no_file(name, member, edit, tmp_path):
    path = tmp_path / "m.lxi"
    make(name).save_index(path)
    good = path.read_bytes()
    obj = make(name)
    edit(obj)
    before = state(obj)
    with pytest.raises(ValueError) as err:
        obj.save_index(path)
    assert member in str(err.value) or "doc_n" in str(err.value), str(err.value)
    with pytest.raises(ValueError):
        obj.save_index(tmp_path / "new.lxi")
    with pytest.raises(ValueError):
        pickle.dumps(obj)
    assert path.read_bytes() == good
    assert os.listdir(tmp_path) == ["m.lxi"]
    assert_same(state(obj), before)

