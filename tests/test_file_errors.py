"""Wrong files through every loader: the exception type and the whole message, exactly, whichever
way the file is read; and one opening of the file per load."""
import ctypes
import errno
import os
import pickle
import struct

import pytest

import lexoran
from test_index_files import Index, xxh64

CORPUS = [["a", "b", "a"], ["b", "c"], ["c", "d", "e", "a"]]


def bm25():
    obj = lexoran.BM25()
    obj.set_model(CORPUS, 1.5, 0.75)
    return obj


def good_bytes():
    return bm25().__getstate__()


def unknown_class(raw):
    ix = Index(raw)
    ix.rename(ix.class_pos + 4, b"BM25", b"BMXX")
    return ix.sealed()


def more_documents(raw):
    ix = Index(raw)
    ix.set_member("doc_n", ix.member("doc_n") + 1)
    return ix.sealed()


def flipped_vocabulary(raw):
    ix = Index(raw)
    offset, _ = ix.span("vocabulary.bytes")
    ix.raw[offset] ^= 0x01
    return bytes(ix.raw)


WRONG_MAGIC = "index file: not a lexoran index file (magic bytes 0x4e4f544c45584f52, expected 0x894c45584f52414e)"

# name, bytes from a good file, message by loader kind ("module" names the class it finds, a
# BM25 object's loaders the one they expect).
BYTE_CASES = [
    ("empty", lambda raw: b"", {"any": "index file: truncated: 0 bytes, fewer than any header"}),
    ("magic", lambda raw: b"NOTLEXOR" + bytes(40), {"any": WRONG_MAGIC}),
    ("too long", lambda raw: raw + bytes(1),
     {"any": f"index file: too long: the header says {len(good_bytes())} bytes, the file has {len(good_bytes()) + 1}"}),
    ("unknown class", unknown_class,
     {"module": "index file: unknown class 'BMXX'", "object": "index file holds a BMXX object, not BM25"}),
    ("doc_n", more_documents, {"any": 'index file: "dl" has 3 entries but "doc_n" is 4'}),
    ("checksum", flipped_vocabulary, {"any": lambda raw: checksum_message(raw, "vocabulary.bytes")}),
]


def checksum_message(raw, section):
    ix = Index(raw)
    offset, size = ix.span(section)
    stored, found = ix.sections[section][4], xxh64(raw[offset:offset + size])
    return f"index file section '{section}': checksum 0x{stored:016x} expected, found 0x{found:016x}"

PATH_LOADERS = {
    "method read": ("object", lambda path: bm25().load_index(path)),
    "method mmap": ("object", lambda path: bm25().load_index(path, mmap=True)),
    "module read": ("module", lambda path: lexoran.load_index(path)),
    "module mmap": ("module", lambda path: lexoran.load_index(path, mmap=True)),
}


def expected_message(case_messages, kind):
    return case_messages.get(kind, case_messages.get("any"))


@pytest.mark.parametrize("loader", list(PATH_LOADERS) + ["unpickle"])
@pytest.mark.parametrize("case", [c[0] for c in BYTE_CASES])
def test_wrong_bytes_raise_the_same_error_through_every_loader(case, loader, tmp_path):
    _, damage, messages = next(c for c in BYTE_CASES if c[0] == case)
    raw = damage(good_bytes())
    if loader == "unpickle":
        kind = "object"
        load = lambda: lexoran.BM25.__new__(lexoran.BM25).__setstate__(raw)  # noqa: E731
    else:
        kind, by_path = PATH_LOADERS[loader]
        path = tmp_path / "m.lxi"
        path.write_bytes(raw)
        load = lambda: by_path(path)  # noqa: E731
    with pytest.raises(Exception) as raised:
        load()
    assert type(raised.value) is ValueError
    message = expected_message(messages, kind)
    assert str(raised.value) == (message(raw) if callable(message) else message)


@pytest.mark.parametrize("loader", list(PATH_LOADERS))
@pytest.mark.parametrize(
    "case, error, number",
    [("missing", FileNotFoundError, errno.ENOENT), ("directory", IsADirectoryError, errno.EISDIR)],
)
def test_paths_that_hold_no_file_raise_what_open_raises(case, error, number, loader, tmp_path):
    path = tmp_path / "nothing here"
    if case == "directory":
        path.mkdir()
    with pytest.raises(OSError) as raised:
        PATH_LOADERS[loader][1](path)
    assert type(raised.value) is error
    assert raised.value.errno == number
    assert raised.value.filename == str(path)
    assert str(raised.value) == f"[Errno {number}] {os.strerror(number)}: {str(path)!r}"


@pytest.mark.parametrize("loader", list(PATH_LOADERS))
def test_a_path_with_a_null_byte_is_refused_as_open_refuses_it(loader, tmp_path):
    with pytest.raises(ValueError) as raised:
        PATH_LOADERS[loader][1](str(tmp_path / "a\0b"))
    assert str(raised.value) == "embedded null byte"


@pytest.mark.parametrize(
    "save",
    [
        lambda obj, path: obj.save_index(path),
        lambda obj, path: pickle.dumps(obj),
    ],
    ids=["save_index", "pickle"],
)
def test_sizes_that_disagree_name_the_index_file_when_saving_one(save, tmp_path):
    obj = bm25()
    obj.tf = {**obj.tf, "a": [1.0, 2.0]}
    with pytest.raises(ValueError) as raised:
        save(obj, tmp_path / "m.lxi")
    assert str(raised.value) == 'index file: "tf" has 2 entries but "doc_n" is 3'


def test_sizes_that_disagree_name_the_model_file_when_loading_one(tmp_path):
    path = tmp_path / "m.pkl"
    obj = bm25()
    obj.save_model(path)
    contents = pickle.loads(path.read_bytes())
    contents["tf"] = {**contents["tf"], "a": [1.0, 2.0]}
    path.write_bytes(pickle.dumps(contents))
    with pytest.raises(ValueError) as raised:
        bm25().load_model(path)
    assert str(raised.value) == 'model file: "tf" has 2 entries but "doc_n" is 3'


# ------------------------------------------------------------ one opening per load

_IN_OPEN = 0x20
_IN_NONBLOCK = os.O_NONBLOCK


class OpenCounter:
    """Counts the times a file is opened, by anyone, through Linux inotify."""

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(_IN_NONBLOCK)
        if self.fd < 0:
            pytest.skip("inotify is not available")
        if libc.inotify_add_watch(self.fd, os.fsencode(path), _IN_OPEN) < 0:
            os.close(self.fd)
            pytest.skip("inotify cannot watch the file")

    def take(self):
        opened = 0
        while True:
            try:
                events = os.read(self.fd, 65536)
            except BlockingIOError:
                return opened
            at = 0
            while at < len(events):
                _, mask, _, length = struct.unpack_from("iIII", events, at)
                opened += bool(mask & _IN_OPEN)
                at += 16 + length

    def close(self):
        os.close(self.fd)


@pytest.mark.parametrize("mmap", [False, True], ids=["read", "mmap"])
@pytest.mark.parametrize(
    "load",
    [lambda path, mmap: lexoran.load_index(path, mmap=mmap), lambda path, mmap: loaded_into(bm25(), path, mmap)],
    ids=["module", "method"],
)
def test_a_load_opens_the_file_once(load, mmap, tmp_path):
    path = tmp_path / "m.lxi"
    bm25().save_index(path)
    counter = OpenCounter(path)
    try:
        assert counter.take() == 0
        loaded = load(path, mmap)
        assert counter.take() == 1
    finally:
        counter.close()
    assert loaded.get_topk([["a", "e"]], 3) == bm25().get_topk([["a", "e"]], 3)


def loaded_into(obj, path, mmap):
    obj.load_index(path, mmap=mmap)
    return obj


# ------------------------------------------------------------ first use of a damaged mapped file


@pytest.mark.parametrize("n", [1, 3, 4], ids=["within", "all", "past the documents"])
def test_search_reports_a_damaged_mapped_term_as_get_topk_does(n, tmp_path):
    path = tmp_path / "m.lxi"
    bm25().save_index(path)
    ix = Index(path.read_bytes())
    offset, _ = ix.span("tf.docs")
    ix.raw[offset] ^= 0x01  # checked against the term's own checksum on first use
    path.write_bytes(bytes(ix.raw))
    errors = []
    for ask in (lambda obj: obj.get_topk([["a"]], n), lambda obj: obj.search([["a"]], n)):
        with pytest.raises(Exception) as raised:
            ask(lexoran.load_index(path, mmap=True))
        errors.append((type(raised.value), str(raised.value)))
    assert errors[0] == errors[1]
    assert errors[0][0] is ValueError and errors[0][1].startswith("index file: "), errors[0]
