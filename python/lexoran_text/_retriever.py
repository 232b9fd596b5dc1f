"""Retriever: a lexoran model with its tokenizer, documents, ids and metadata."""

from __future__ import annotations

import json
import numbers
import os
from collections.abc import Iterable, Mapping, Sequence
from typing import Any, overload

import numpy as np
import numpy.typing as npt

import lexoran
from lexoran_text import _progress
from lexoran_text._hit import Hit
from lexoran_text._ids import INT, Ids, checked_ids
from lexoran_text._metadata import Column, columns_of, concat_columns, take_columns
from lexoran_text._packed import PackedStrings, damaged, native, packed_sections, read_packed
from lexoran_text._types import DocumentId, Scalar
from lexoran_text._where import where_mask

# The parameters each weighting class's set_model takes, by name.
MODEL_PARAMETERS: dict[str, tuple[str, ...]] = {
    "TFIDF": (), "BM25": ("k", "b"), "BM11": ("k",), "BM15": ("k",), "BM25L": ("k", "b", "delta"),
    "BM25Plus": ("k", "b", "delta"), "BM25T": ("k", "b", "eps", "max_iter"), "BM25F": ("k", "b", "w"),
}
FORMAT = "lexoran retriever"
VERSION = 1
# Documents (times fields) per checksum of the document bytes: a first read of a mapped document
# checks this many, no more.
BLOCK = 256
# Queries tokenized and searched at once in a batch (the step of its progress bar).
SEARCH_CHUNK = 2048
TEXTS = "retriever.texts"
INFO = "retriever.info"

Sections = dict[str, npt.NDArray[Any]]
SearchArrays = tuple[npt.NDArray[np.object_], npt.NDArray[np.float64], npt.NDArray[np.int64]]


def _class_name(model_class: Any) -> str:
    if isinstance(model_class, type) and issubclass(model_class, lexoran.Base):
        for cls in model_class.__mro__:
            if cls.__module__ == "lexoran" and cls.__name__ in MODEL_PARAMETERS:
                return cls.__name__
        raise TypeError("model_class must be a weighting model (TFIDF, BM25, BM11, BM15, BM25L, BM25Plus, BM25T, "
                        "BM25F), not lexoran.Base")
    raise TypeError(f"model_class must be a lexoran model class, not {model_class!r}")


def _checked_parameters(name: str, params: dict[str, Any]) -> dict[str, Any]:
    allowed = MODEL_PARAMETERS[name]
    for key, value in params.items():
        if key not in allowed:
            listed = ", ".join(allowed) if allowed else "none"
            raise TypeError(f"{name} has no parameter {key!r} (its parameters: {listed})")
        values = value if name == "BM25F" and key in ("b", "w") else [value]
        if name == "BM25F" and key in ("b", "w") and (isinstance(value, (str, bytes)) or not isinstance(value, Sequence)):
            raise TypeError(f"{name} parameter {key!r} must be a list of numbers, not {type(value).__name__}")
        for v in values:
            if isinstance(v, bool) or not isinstance(v, numbers.Real) or (key == "max_iter" and not isinstance(v, numbers.Integral)):
                kind = "an int" if key == "max_iter" else "a number"
                raise TypeError(f"{name} parameter {key!r} must be {kind}, not {type(v).__name__}")
    # As plain Python numbers (the values set_model receives, and what the file's JSON holds).
    return {key: int(value) if key == "max_iter" else [float(v) for v in value] if isinstance(value, Sequence)
            else float(value) for key, value in params.items()}


def _checked_texts(texts: Any) -> list[str]:
    if isinstance(texts, (str, bytes)) or not isinstance(texts, Sequence):
        raise TypeError(f"texts must be a list of str, not {type(texts).__name__}")
    for i, text in enumerate(texts):
        if not isinstance(text, str):
            raise TypeError(f"text {i} is {type(text).__name__}, not str")
    return [str(t) for t in texts]


def _checked_fielded(documents: Any, fields: list[str] | None, first: int) -> tuple[list[str], list[str]]:
    """(fields, every document's fields' texts in field order, end to end)."""
    if isinstance(documents, (str, bytes, Mapping)) or not isinstance(documents, Sequence):
        raise TypeError(f"BM25F documents must be a list of dicts of str, not {type(documents).__name__}")
    flat: list[str] = []
    for d, document in enumerate(documents):
        if not isinstance(document, Mapping):
            raise TypeError(f"document {first + d} is {type(document).__name__}, not a dict of fields")
        if fields is None:
            fields = list(document)
            if not fields or not all(isinstance(f, str) for f in fields):
                raise ValueError(f"document {first + d} names no fields, or a field that is not a str")
        if set(document) != set(fields):
            missing, extra = set(fields) - set(document), set(document) - set(fields)
            what = f"lacks field {sorted(missing)[0]!r}" if missing else f"has field {sorted(map(repr, extra))[0]} " \
                "beyond the retriever's"
            raise ValueError(f"document {first + d} {what} (fields: {', '.join(fields)})")
        for f in fields:
            if not isinstance(document[f], str):
                raise TypeError(f"document {first + d}, field {f!r}: {type(document[f]).__name__}, not str")
            flat.append(str(document[f]))
    return fields or [], flat


def _checked_k(k: Any) -> int:
    if isinstance(k, bool) or not isinstance(k, numbers.Integral):
        raise TypeError(f"k must be an int, not {type(k).__name__}")
    if k < 0:
        raise ValueError(f"k must be at least 0, not {k}")
    return int(k)


class Retriever:
    """A lexoran model over texts: tokenizes them, keeps them with their ids and metadata, and
    answers free-text queries with the best documents that hold a query word (and meet `where`).

    `model_class` is one of the weighting models (default lexoran.BM25) and `params` its
    set_model parameters (`k`, `b`, ...). BM25F indexes documents that are dicts of fields: the
    fields and their order are `fields=[...]` if given, else the first indexed document's keys;
    every document must have exactly these fields. `tokenizer` defaults to native.Tokenizer().
    """

    def __init__(self, model_class: type[lexoran.Base] = lexoran.BM25, tokenizer: Any = None, **params: Any) -> None:
        self._name = _class_name(model_class)
        self._model_class = model_class
        fields = params.pop("fields", None) if self._name == "BM25F" else None
        if fields is not None and (isinstance(fields, (str, bytes)) or not isinstance(fields, Sequence)
                                   or not fields or not all(isinstance(f, str) for f in fields)
                                   or len(set(fields)) != len(fields)):
            raise TypeError("fields must be a non-empty list of distinct str")
        self._fields: list[str] | None = list(fields) if fields is not None else None
        self._params = _checked_parameters(self._name, params)
        self.tokenizer = tokenizer if tokenizer is not None else native.Tokenizer()
        # The model the retriever holds (one of the weighting classes).
        self.model: Any = model_class()
        self._texts: list[str] | PackedStrings = []
        self._ids = Ids.of(INT, [])
        self._columns: dict[str, Column] = {}

    # ------------------------------------------------------------------ what it holds

    def __len__(self) -> int:
        return len(self._ids)

    def __repr__(self) -> str:
        params = ", ".join(f"{k}={v!r}" for k, v in self._params.items())
        fields = f", fields={self._fields!r}" if self._fields else ""
        return f"<Retriever {self._name}({params}){fields}, {len(self)} documents>"

    @property
    def _width(self) -> int:
        return len(self._fields) if self._fields else 1

    def _document(self, i: int) -> Any:
        if self._name != "BM25F":
            return self._texts[i]
        width = self._width
        return dict(zip(self._fields or [], self._texts[i * width:(i + 1) * width]))

    def _metadata(self, i: int) -> dict[str, Scalar]:
        return {key: column.value(i) for key, column in self._columns.items() if column.kinds[i]}

    # ------------------------------------------------------------------ building and editing

    def _tokens(self, texts: list[str], progress: bool) -> Any:
        if self._name == "BM25F":
            width = self._width
            documents = [dict(zip(self._fields or [], texts[i:i + width])) for i in range(0, len(texts), width)]
            return self.tokenizer.field_corpus(documents, self._fields, threads=None, show_progress=progress)
        return self.tokenizer.corpus(texts, threads=None, show_progress=progress)

    def _checked_documents(self, texts: Any, first: int) -> tuple[list[str] | None, list[str], int]:
        """(fields, texts end to end, document count)."""
        if self._name == "BM25F":
            fields, flat = _checked_fielded(texts, self._fields if first else self._fields, first)
            return fields, flat, len(texts)
        flat = _checked_texts(texts)
        return None, flat, len(flat)

    def index(self, texts: Sequence[Any], ids: Iterable[DocumentId] | None = None,
              metadata: Sequence[Mapping[str, Scalar]] | None = None, *, show_progress: bool | None = None) -> None:
        """Builds from scratch: `texts` a list of str (BM25F: of dicts of fields), `ids` unique str
        or ints (default 0 … n-1), `metadata` one dict per text of str, int, float, bool or None
        values. On any refusal the retriever is left as it was."""
        fields, flat, n = self._checked_documents(texts, 0)
        kind, new_ids = checked_ids(range(n), n) if ids is None else checked_ids(ids, n)
        columns = columns_of(metadata, n)
        progress = _progress.wanted(show_progress, n)
        previous_fields = self._fields
        if fields is not None:
            self._fields = fields
        try:
            tokens = self._tokens(flat, progress)
            model = self._model_class()
            with _progress.bar(progress, 1, "building the index", "step") as bar:
                model.set_model(tokens, **self._params)
                bar.update()
        except BaseException:
            self._fields = previous_fields
            raise
        self.model, self._texts, self._ids, self._columns = model, flat, Ids.of(kind, new_ids), columns

    def add(self, texts: Sequence[Any], ids: Iterable[DocumentId] | None = None,
            metadata: Sequence[Mapping[str, Scalar]] | None = None) -> None:
        """Appends documents through model.add_documents: the retriever is then what index() on
        all its documents would make. `ids=None` gives ints counting on from the largest int id
        (from 0 when empty); a retriever with str ids needs them given. An id already present is
        refused (ValueError) and nothing changes."""
        old_n = len(self)
        if old_n == 0:
            self.index(texts, ids, metadata)
            return
        _, flat, n = self._checked_documents(texts, old_n)
        if ids is None:
            start = self._ids.next_int()
            kind, new_ids = checked_ids(range(start, start + n), n)
        else:
            kind, new_ids = checked_ids(ids, n)
        merged_ids = self._ids.extended(kind, new_ids)
        columns = concat_columns(self._columns, old_n, columns_of(metadata, n, old_n), n)
        texts_now = self._texts.all() if isinstance(self._texts, PackedStrings) else self._texts
        tokens = self._tokens(flat, False)
        self.model.add_documents(tokens)
        self._texts, self._ids, self._columns = texts_now + flat, merged_ids, columns

    def remove(self, ids: Iterable[DocumentId]) -> None:
        """Removes the documents of `ids` through model.remove_documents. An unknown id raises
        KeyError, a repeated one ValueError, and nothing changes."""
        if isinstance(ids, (str, bytes)) or not isinstance(ids, Iterable):
            raise TypeError(f"ids must be a list of ids, not {type(ids).__name__}")
        places = self._ids.places()
        indices: list[int] = []
        seen: set[int] = set()
        for i in ids:
            # An id is found as given: neither True for 1 nor 1.0 for 1.
            if isinstance(i, (bool, float)) or i not in places:
                raise KeyError(i)
            place = places[i]
            if place in seen:
                raise ValueError(f"id {i!r} is given twice")
            seen.add(place)
            indices.append(place)
        keep = np.ones(len(self), dtype=bool)
        keep[indices] = False
        width = self._width
        texts = self._texts.all() if isinstance(self._texts, PackedStrings) else self._texts
        kept_texts = [t for j, t in enumerate(texts) if keep[j // width]]
        new_ids, columns = self._ids.take(keep), take_columns(self._columns, keep)
        if indices:
            self.model.remove_documents(indices)
        self._texts, self._ids, self._columns = kept_texts, new_ids, columns

    # ------------------------------------------------------------------ searching

    @overload
    def search(  # type: ignore[overload-overlap]
        self, query: str, k: int = 10, *, where: Mapping[str, Any] | None = None
    ) -> list[Hit]: ...

    @overload
    def search(self, query: Sequence[str], k: int = 10, *, where: Mapping[str, Any] | None = None,
               threads: int | None = None, show_progress: bool | None = None) -> SearchArrays: ...

    def search(self, query: str | Sequence[str], k: int = 10, *, where: Mapping[str, Any] | None = None,
               threads: int | None = None, show_progress: bool | None = None) -> list[Hit] | SearchArrays:
        """One query (a str): at most k Hits, best first. A list of queries: (ids, scores,
        indices), each of shape (len(queries), k), rows padded with id None, score NaN and index
        -1; ids is an object array. Only documents that hold a word of the query and meet `where`
        are returned, ranked exactly as model.search ranks them."""
        k = _checked_k(k)
        mask = None if where is None else where_mask(self._columns, len(self), where)
        if isinstance(query, str):
            tokens = self.tokenizer.tokenize(query)
            scores, indices = self._search_tokens([list(tokens)], k, mask, threads)
            return [Hit(self._ids[int(i)], float(s), self._document(int(i)), self._metadata(int(i)), int(i))
                    for s, i in zip(scores[0], indices[0]) if i >= 0]
        if isinstance(query, bytes) or not isinstance(query, Sequence):
            raise TypeError(f"query must be a str or a list of str, not {type(query).__name__}")
        queries = list(query)
        for i, q in enumerate(queries):
            if not isinstance(q, str):
                raise TypeError(f"query {i} is {type(q).__name__}, not str")
        scores = np.full((len(queries), k), np.nan)
        indices = np.full((len(queries), k), -1, dtype=np.int64)
        with _progress.bar(_progress.wanted(show_progress, len(queries)), len(queries), "searching", "query") as bar:
            for start in range(0, len(queries), SEARCH_CHUNK):
                chunk = queries[start:start + SEARCH_CHUNK]
                # Native tokens: converted once, with no Python string per token.
                tokens = self.tokenizer.corpus(chunk, threads=threads, show_progress=False)
                scores[start:start + len(chunk)], indices[start:start + len(chunk)] = self._search_tokens(
                    tokens, k, mask, threads)
                bar.update(len(chunk))
        ids = np.full(indices.shape, None, dtype=object)
        for row, col in zip(*np.nonzero(indices >= 0)):
            ids[row, col] = self._ids[int(indices[row, col])]
        return ids, scores, indices

    def _search_tokens(self, queries: Any, k: int, mask: npt.NDArray[np.bool_] | None,
                       threads: int | None) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.int64]]:
        scores = np.full((len(queries), k), np.nan)
        indices = np.full((len(queries), k), -1, dtype=np.int64)
        n = min(k, len(self))
        if n == 0 or not queries or (mask is not None and not mask.any()):
            return scores, indices
        found_scores, found = self.model.search(queries, n, subset=mask, threads=threads)
        holds = native._contains_any(self.model, queries, found)
        # A document without any query word can rank among those with one (BM25L and BM25Plus
        # weigh absent words, idf can be negative): such rows are searched again among the
        # documents that hold a query word.
        again = np.flatnonzero(np.any((found >= 0) & ~holds, axis=1))
        if len(again):
            rows = queries.to_lists() if hasattr(queries, "to_lists") else queries
            retried = [rows[r] for r in again]
            subset = [list(c if mask is None else c[mask[c]])
                      for c in native._documents_containing(self.model, retried)]
            found_scores[again], found[again] = self.model.search(retried, n, subset=subset, threads=threads)
        scores[:, :n], indices[:, :n] = found_scores, found
        return scores, indices

    # ------------------------------------------------------------------ files

    def save(self, path: str | os.PathLike[str]) -> None:
        """Writes one index file: the model and, in sections of their own, the documents, ids,
        metadata and the tokenizer's settings. A tokenizer that cannot be saved (a stemmer that is
        a Python callable) raises ValueError before anything is written; an existing file is
        replaced only once the new one is complete."""
        try:
            settings = self.tokenizer.settings()
            settings_json = json.loads(json.dumps(settings))
        except (ValueError, TypeError) as error:
            raise ValueError(f"cannot save this retriever: its tokenizer's settings cannot be saved ({error})") from None
        info = {"format": FORMAT, "version": VERSION, "model": self._name, "params": self._params,
                "fields": self._fields, "tokenizer": settings_json, "ids": self._ids.kind,
                "metadata": list(self._columns), "count": len(self), "block": BLOCK * self._width}
        sections: Sections = {INFO: np.frombuffer(json.dumps(info).encode(), dtype=np.uint8)}
        sections.update(self._ids.sections())
        sections.update(packed_sections(TEXTS, self._texts, BLOCK * self._width))
        for i, column in enumerate(self._columns.values()):
            sections.update(column.sections(f"retriever.metadata.{i}"))
        native._save_index(self.model, path, sections)

    @classmethod
    def load(cls, path: str | os.PathLike[str], mmap: bool = True, *, tokenizer: Any = None) -> Retriever:
        """Opens a file save() wrote. With mmap=True the model's arrays and the documents stay in
        the file, which must then not change in place (see lexoran.load_index): opening checks the
        structure and reads no document; each block of documents is checked against its checksum
        the first time one of them is read. `tokenizer` replaces the saved tokenizer (else
        lexoran.Tokenizer(**saved settings))."""
        model, sections = native._load_index(path, mmap, unchecked=[f"{TEXTS}.bytes"])
        if INFO not in sections:
            raise ValueError(f"{os.fspath(path)!r} is a model index file without a retriever: open it with "
                             "lexoran.load_index")
        try:
            info = json.loads(sections[INFO].tobytes().decode())
            if not isinstance(info, dict) or info.get("format") != FORMAT:
                raise ValueError("not a retriever's description")
        except ValueError as error:
            raise damaged(INFO, str(error)) from None
        if not isinstance(info.get("version"), int) or info["version"] > VERSION:
            raise ValueError(f"index file: retriever format version {info.get('version')!r} is newer than this "
                             f"version of lexoran reads ({VERSION})")
        name = type(model).__name__
        if info.get("model") != name:
            raise damaged(INFO, f"describes a {info.get('model')!r} model, the file holds {name}")
        n = model.doc_n
        if info.get("count") != n:
            raise damaged(INFO, f"describes {info.get('count')!r} documents, the model holds {n}")
        fields, params, keys, block = info.get("fields"), info.get("params"), info.get("metadata"), info.get("block")
        if (name == "BM25F") != isinstance(fields, list) or not isinstance(params, dict) or not isinstance(keys, list) \
                or not isinstance(block, int) or block <= 0 or not isinstance(info.get("tokenizer"), dict):
            raise damaged(INFO, "its fields, parameters, metadata keys, block size or tokenizer settings are not as "
                          "saved")
        self = cls.__new__(cls)
        self._name, self._model_class, self.model = name, type(model), model
        self._fields = fields
        try:
            self._params = _checked_parameters(name, params)
        except TypeError as error:
            raise damaged(INFO, str(error)) from None
        self._ids = Ids.read(sections, str(info.get("ids")), n)
        self._texts = read_packed(sections, TEXTS, n * self._width, block)
        self._columns = {key: Column.read(sections, f"retriever.metadata.{i}", n) for i, key in enumerate(keys)}
        if tokenizer is None:
            try:
                tokenizer = native.Tokenizer(**info["tokenizer"])
            except TypeError as error:
                raise ValueError(f"index file: the saved tokenizer settings do not make a lexoran.Tokenizer ({error})"
                                 ) from None
        self.tokenizer = tokenizer
        return self
