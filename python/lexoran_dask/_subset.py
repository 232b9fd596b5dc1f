"""A sharded search's subset: read as one model's search reads it (one subset for every query, or
one per query), checked against the whole corpus with the same errors, and cut into each shard's
own part, with no search on the client."""

import ctypes

import numpy as np

# One model's search tells a per-query list from a list of indices by PySequence_Check; anything
# written in Python instead would disagree on some type (arrays, ranges, classes with __getitem__).
_sequence_check = ctypes.pythonapi.PySequence_Check
_sequence_check.argtypes = (ctypes.py_object,)
_sequence_check.restype = ctypes.c_int


def _subset_like(entry):
    """Whether an entry of a list or tuple is a subset of its own: any sequence but a string."""
    return bool(_sequence_check(entry)) and not isinstance(entry, (str, bytes, bytearray))


def _per_query(subset):
    if isinstance(subset, np.ndarray):
        return subset.ndim == 2
    if not isinstance(subset, (list, tuple)):
        return False
    # Whether an object is a sequence depends on its type alone: one entry of each type tells.
    return any(_subset_like(entry) for entry in dict(zip(map(type, subset), subset)).values())


def _one(subset, owner):
    """One query's subset as a boolean mask or an integer array, refused as one model refuses it."""
    # numpy would make an empty list an array of float64: it is an empty list of indices.
    if not isinstance(subset, np.ndarray) and _subset_like(subset) and len(subset) == 0:
        return np.empty(0, np.int64)
    array = np.asarray(subset)
    if array.dtype.kind not in "biu":
        raise ValueError(f"{owner} must hold booleans (a mask) or integers (document indices), not {array.dtype}")
    if array.ndim != 1:
        raise ValueError(f"{owner} must be one-dimensional (a mask or a list of document indices), not "
                         f"{array.ndim}-dimensional")
    return array


def read(subset, query_count):
    """(per query, [arrays]): one array for every query, or one a query. The errors of one model's
    search before it looks at the documents, in the same order."""
    if not _per_query(subset):
        return False, [_one(subset, "subset")]
    if len(subset) != query_count:
        raise ValueError(f"subset gives {len(subset)} per-query subsets for {query_count} queries; it needs one "
                         "per query")
    # A row given for several queries is read once; each row is kept with its result so that its
    # id is not reused (a 2-D array's rows are made as they are iterated).
    read_rows = {}
    rows = []
    for q, row in enumerate(subset):
        if id(row) not in read_rows:
            read_rows[id(row)] = (row, _one(row, f"subset of query {q}"))
        rows.append(read_rows[id(row)][1])
    return True, rows


def _checked(array, documents, owner):
    """The array's allowed documents: a mask as it is, indices ascending and once each."""
    if array.dtype.kind == "b":
        if len(array) != documents:
            raise ValueError(f"{owner}: the mask's length is {len(array)}; it must be the document count "
                             f"({documents})")
        return array
    if array.size == 0:
        return array.astype(np.int64)
    lowest, highest = int(array.min()), int(array.max())
    for index in (lowest, highest):
        if index < 0 or index >= documents:
            raise IndexError(f"{owner}: index {index} is out of range for {documents} documents")
    return np.unique(array.astype(np.int64))


def _cut(allowed, offsets, sizes):
    """One row's part on each shard, by the shard's own indices."""
    if allowed.dtype.kind == "b":
        return [allowed[offset:offset + size] for offset, size in zip(offsets, sizes)]
    starts = np.searchsorted(allowed, offsets)
    ends = np.searchsorted(allowed, [offset + size for offset, size in zip(offsets, sizes)])
    return [allowed[start:end] - offset for start, end, offset in zip(starts, ends, offsets)]


def split(per_query, rows, offsets, sizes):
    """Each shard's subset argument, after the range checks of one model's search, query by query."""
    documents = sum(sizes)
    cut = {}
    for q, row in enumerate(rows):
        if id(row) not in cut:
            owner = f"subset of query {q}" if per_query else "subset"
            cut[id(row)] = _cut(_checked(row, documents, owner), offsets, sizes)
    if not per_query:
        return cut[id(rows[0])]
    # A list of arrays is per query on the shard too; with no queries it is an empty subset of none.
    return [[cut[id(row)][s] for row in rows] for s in range(len(sizes))]
