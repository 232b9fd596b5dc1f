"""Metadata kept as one column per key: what each document holds under the key (nothing, None, a
bool, an int, a float or a str) and its value, in NumPy arrays that filters compare at once.

Per key, for every document: `kinds` (u8, one of the K_* below), `ints` (i64: the int, the bool
as 0 or 1, or the str's place in `strings`), `floats` (f64: the float). `strings` lists the
distinct strings the column holds, in code point order, so that comparing places compares the
strings. Unused entries are 0."""

from __future__ import annotations

import bisect
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from lexoran_text._packed import PackedStrings, damaged, encode, packed_sections, read_packed, required
from lexoran_text._types import Scalar

K_MISSING, K_NONE, K_BOOL, K_INT, K_FLOAT, K_STR = range(6)
INT64_MIN, INT64_MAX = -(1 << 63), (1 << 63) - 1

Strings = list[str] | PackedStrings


def kind_of(value: object) -> int:
    """The kind of a metadata value; -1 for anything that is not a JSON-like scalar."""
    if value is None:
        return K_NONE
    if isinstance(value, bool):
        return K_BOOL
    if isinstance(value, int):
        return K_INT
    if isinstance(value, float):
        return K_FLOAT
    if isinstance(value, str):
        return K_STR
    return -1


class Column:
    def __init__(self, kinds: npt.NDArray[np.uint8], ints: npt.NDArray[np.int64], floats: npt.NDArray[np.float64],
                 strings: Strings) -> None:
        self.kinds = kinds
        self.ints = ints
        self.floats = floats
        self.strings = strings

    def __len__(self) -> int:
        return len(self.kinds)

    @classmethod
    def missing(cls, n: int) -> Column:
        return cls(np.zeros(n, np.uint8), np.zeros(n, np.int64), np.zeros(n, np.float64), [])

    @classmethod
    def of(cls, values: Sequence[tuple[int, Any]]) -> Column:
        """From (kind, value) per document."""
        n = len(values)
        kinds = np.fromiter((k for k, _ in values), np.uint8, n)
        floats = np.fromiter((v if k == K_FLOAT else 0.0 for k, v in values), np.float64, n)
        table = sorted({encode(v) for k, v in values if k == K_STR})
        place = {b: i for i, b in enumerate(table)}
        ints = np.fromiter((int(v) if k in (K_BOOL, K_INT) else place[encode(v)] if k == K_STR else 0
                            for k, v in values), np.int64, n)
        return cls(kinds, ints, floats, [b.decode("utf-8", "surrogatepass") for b in table])

    def value(self, i: int) -> Scalar:
        kind = int(self.kinds[i])
        if kind == K_BOOL:
            return bool(self.ints[i])
        if kind == K_INT:
            return int(self.ints[i])
        if kind == K_FLOAT:
            return float(self.floats[i])
        if kind == K_STR:
            return self.strings[int(self.ints[i])]
        return None

    def concat(self, other: Column) -> Column:
        """This column's documents, then `other`'s; the string tables merged."""
        mine, theirs = list(self.strings), list(other.strings)
        table = sorted(set(mine) | set(theirs), key=encode)
        place = {s: i for i, s in enumerate(table)}
        ints = []
        for column, strings in ((self, mine), (other, theirs)):
            remap = np.array([place[s] for s in strings], dtype=np.int64)
            values = np.array(column.ints, dtype=np.int64)
            is_str = column.kinds == K_STR
            if is_str.any():
                values[is_str] = remap[values[is_str]]
            ints.append(values)
        return Column(np.concatenate([self.kinds, other.kinds]), np.concatenate(ints),
                      np.concatenate([self.floats, other.floats]), table)

    def take(self, keep: npt.NDArray[np.bool_]) -> Column:
        """The documents `keep` marks; strings no longer used leave the table."""
        kinds, ints, floats = self.kinds[keep], np.array(self.ints[keep]), self.floats[keep]
        is_str = kinds == K_STR
        used = np.unique(ints[is_str])
        ints[is_str] = np.searchsorted(used, ints[is_str])
        return Column(kinds, ints, floats, [self.strings[int(i)] for i in used])

    def holds_any(self) -> bool:
        return bool(np.any(self.kinds != K_MISSING))

    # ------------------------------------------------------------------ files

    def sections(self, prefix: str) -> dict[str, npt.NDArray[np.generic]]:
        out: dict[str, npt.NDArray[np.generic]] = {
            f"{prefix}.kinds": self.kinds, f"{prefix}.ints": self.ints, f"{prefix}.floats": self.floats}
        out.update(packed_sections(f"{prefix}.strings", self.strings))
        return out

    @classmethod
    def read(cls, sections: dict[str, npt.NDArray[np.generic]], prefix: str, n: int) -> Column:
        kinds = required(sections, f"{prefix}.kinds", np.uint8)
        ints = required(sections, f"{prefix}.ints", np.int64)
        floats = required(sections, f"{prefix}.floats", np.float64)
        strings = read_packed(sections, f"{prefix}.strings", None)
        for name, array in ((f"{prefix}.kinds", kinds), (f"{prefix}.ints", ints), (f"{prefix}.floats", floats)):
            if len(array) != n:
                raise damaged(name, f"{len(array)} elements, expected {n}")
        if len(kinds) and int(kinds.max()) > K_STR:
            raise damaged(f"{prefix}.kinds", f"unknown kind {int(kinds.max())}")
        bad_bool = (kinds == K_BOOL) & ((ints < 0) | (ints > 1))
        bad_place = (kinds == K_STR) & ((ints < 0) | (ints >= len(strings)))
        if bad_bool.any() or bad_place.any():
            at = int(np.argmax(bad_bool | bad_place))
            raise damaged(f"{prefix}.ints", f"value {int(ints[at])} of document {at} is out of range")
        return cls(kinds, ints, floats, strings)


def checked_metadata(metadata: Sequence[Mapping[str, Any]] | None, n: int, first: int
                     ) -> dict[str, list[tuple[int, Any]]]:
    """Per key, (kind, value) of each of the n documents; TypeError or ValueError naming the
    document (counted from `first`) and the key for anything that cannot be kept."""
    if metadata is None:
        return {}
    if isinstance(metadata, (str, bytes, Mapping)) or not isinstance(metadata, Sequence):
        raise TypeError(f"metadata must be a list of dicts, not {type(metadata).__name__}")
    if len(metadata) != n:
        raise ValueError(f"{len(metadata)} metadata entries for {n} documents")
    columns: dict[str, list[tuple[int, Any]]] = {}
    for d, entry in enumerate(metadata):
        if not isinstance(entry, Mapping):
            raise TypeError(f"metadata of document {first + d} must be a dict, not {type(entry).__name__}")
        for key, value in entry.items():
            if not isinstance(key, str):
                raise TypeError(f"metadata of document {first + d}: key {key!r} is not a str")
            kind = kind_of(value)
            if kind < 0:
                raise TypeError(f"metadata of document {first + d}, key {key!r}: {type(value).__name__} is not "
                                "one of str, int, float, bool, None")
            if kind == K_INT and not INT64_MIN <= value <= INT64_MAX:
                raise ValueError(f"metadata of document {first + d}, key {key!r}: {value} does not fit 64 bits")
            if kind == K_STR:
                try:
                    encode(value)
                except UnicodeEncodeError:  # pragma: no cover - surrogatepass encodes every str
                    raise ValueError(f"metadata of document {first + d}, key {key!r}: not encodable") from None
            if kind == K_INT:
                value = int(value)  # an int subclass is kept as the int it equals
            elif kind == K_FLOAT:
                value = float(value)
            elif kind == K_STR:
                value = str(value)
            column = columns.get(key)
            if column is None:  # not setdefault: its default would be built for every value
                column = columns[key] = [(K_MISSING, None)] * n
            column[d] = (kind, value)
    return columns


def columns_of(metadata: Sequence[Mapping[str, Any]] | None, n: int, first: int = 0) -> dict[str, Column]:
    return {key: Column.of(values) for key, values in sorted(checked_metadata(metadata, n, first).items())}


def concat_columns(old: dict[str, Column], old_n: int, new: dict[str, Column], new_n: int) -> dict[str, Column]:
    out = {}
    for key in sorted(set(old) | set(new)):
        out[key] = old.get(key, Column.missing(old_n)).concat(new.get(key, Column.missing(new_n)))
    return out


def take_columns(columns: dict[str, Column], keep: npt.NDArray[np.bool_]) -> dict[str, Column]:
    kept = {key: column.take(keep) for key, column in columns.items()}
    return {key: column for key, column in kept.items() if column.holds_any()}


def string_place(strings: Strings, value: str) -> tuple[int, int]:
    """(bisect_left, bisect_right) of `value` in the sorted table."""
    target = encode(value)
    if isinstance(strings, PackedStrings):
        keyed: Sequence[bytes] = _RawView(strings)
    else:
        keyed = [encode(s) for s in strings] if len(strings) < 64 else _EncodedView(strings)
    return bisect.bisect_left(keyed, target), bisect.bisect_right(keyed, target)


class _RawView(Sequence[bytes]):
    def __init__(self, strings: PackedStrings) -> None:
        self.strings = strings

    def __len__(self) -> int:
        return len(self.strings)

    def __getitem__(self, i):  # type: ignore[no-untyped-def]
        return self.strings.raw(i)


class _EncodedView(Sequence[bytes]):
    def __init__(self, strings: list[str]) -> None:
        self.strings = strings

    def __len__(self) -> int:
        return len(self.strings)

    def __getitem__(self, i):  # type: ignore[no-untyped-def]
        return encode(self.strings[i])
