"""Document ids: all ints (kept as int64) or all str, unique; found by id through a dict made on
first need, so that opening a file decodes none of them."""

from __future__ import annotations

import operator
from collections.abc import Iterable, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from lexoran_text._metadata import INT64_MAX, INT64_MIN
from lexoran_text._packed import PackedStrings, damaged, packed_sections, read_packed, required
from lexoran_text._types import DocumentId

INT, STR = "int", "str"


def _as_int(value: Any) -> int | None:
    if isinstance(value, (bool, np.bool_)) or isinstance(value, (str, bytes)):
        return None
    try:
        return operator.index(value)
    except TypeError:
        return None


def checked_ids(ids: Iterable[Any], n: int) -> tuple[str, list[int] | list[str]]:
    """(kind, ids) of new ids: a list of n unique str, or of n unique ints within 64 bits."""
    if isinstance(ids, (str, bytes)) or not isinstance(ids, Iterable):
        raise TypeError(f"ids must be a list of str or int, not {type(ids).__name__}")
    listed = list(ids)
    if len(listed) != n:
        raise ValueError(f"{len(listed)} ids for {n} documents")
    if all(isinstance(i, str) for i in listed) and listed:
        out: list[Any] = [str(i) for i in listed]
        kind = STR
    else:
        out = []
        for i in listed:
            as_int = _as_int(i)
            if as_int is None:
                raise TypeError(f"ids must be all str or all int: {i!r} ({type(i).__name__})")
            if not INT64_MIN <= as_int <= INT64_MAX:
                raise ValueError(f"id {as_int} does not fit 64 bits")
            out.append(as_int)
        kind = INT
    seen: set[Any] = set()
    for i in out:
        if i in seen:
            raise ValueError(f"id {i!r} is given twice")
        seen.add(i)
    return kind, out


class Ids:
    def __init__(self, kind: str, values: npt.NDArray[np.int64] | list[str] | PackedStrings) -> None:
        self.kind = kind
        self.values = values
        self._places: dict[DocumentId, int] | None = None

    @classmethod
    def of(cls, kind: str, ids: Sequence[Any]) -> Ids:
        return cls(kind, np.array(ids, dtype=np.int64) if kind == INT else list(ids))

    def __len__(self) -> int:
        return len(self.values)

    def __getitem__(self, i: int) -> DocumentId:
        value = self.values[i]
        return int(value) if self.kind == INT else str(value)

    def places(self) -> dict[DocumentId, int]:
        if self._places is None:
            if self.kind == INT:
                keys: list[DocumentId] = [int(v) for v in self.values]
            else:
                keys = [str(v) for v in self.values]
            places = {key: i for i, key in enumerate(keys)}
            if len(places) != len(keys):
                raise damaged("retriever.ids", "an id is listed twice")
            self._places = places
        return self._places

    def next_int(self) -> int:
        if self.kind != INT:
            raise ValueError("this retriever's ids are str: give the ids of the added documents")
        return int(np.max(self.values)) + 1 if len(self.values) else 0

    def extended(self, kind: str, ids: Sequence[Any]) -> Ids:
        """These ids, then `ids` (unique among themselves); ValueError for one already here."""
        if len(self) and kind != self.kind:
            raise TypeError(f"this retriever's ids are {self.kind}, not {kind}")
        places = self.places()
        for i in ids:
            if i in places:
                raise ValueError(f"id {i!r} is already in the retriever")
        if kind == INT:
            values: Any = np.concatenate([np.asarray(self.values, dtype=np.int64), np.array(ids, dtype=np.int64)])
        else:
            values = list(self.values) + list(ids)
        return Ids(kind if len(ids) else self.kind, values)

    def take(self, keep: npt.NDArray[np.bool_]) -> Ids:
        if self.kind == INT:
            return Ids(INT, np.asarray(self.values)[keep])
        return Ids(STR, [v for v, k in zip(self.values, keep) if k])

    def sections(self) -> dict[str, npt.NDArray[np.generic]]:
        if self.kind == INT:
            return {"retriever.ids": np.asarray(self.values, dtype=np.int64)}
        return packed_sections("retriever.ids", [str(v) for v in self.values]
                               if not isinstance(self.values, PackedStrings) else self.values)

    @classmethod
    def read(cls, sections: dict[str, npt.NDArray[np.generic]], kind: str, n: int) -> Ids:
        if kind == INT:
            values = required(sections, "retriever.ids", np.int64)
            if len(values) != n:
                raise damaged("retriever.ids", f"{len(values)} ids, expected {n}")
            return cls(INT, values)
        if kind == STR:
            return cls(STR, read_packed(sections, "retriever.ids", n))
        raise ValueError(f"index file: unknown kind of ids {kind!r}")
