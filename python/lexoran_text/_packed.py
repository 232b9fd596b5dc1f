"""Strings packed end to end as UTF-8 bytes, with where each one ends: how documents, string ids
and metadata strings lie in the index file, and how a mapped file is read without decoding (or,
for documents, checking) what no one asks for."""

from __future__ import annotations

from collections.abc import Iterable, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

import lexoran

# The module's private functions, which its stubs leave out.
native: Any = lexoran

# Lone surrogates, which a Python str may hold, survive a save; UTF-8's byte order stays the
# order of code points, as Python compares str.
ERRORS = "surrogatepass"


def encode(text: str) -> bytes:
    return text.encode("utf-8", ERRORS)


def pack(encoded: Sequence[bytes]) -> tuple[npt.NDArray[np.uint64], npt.NDArray[np.uint8]]:
    """(ends, bytes) of the encoded strings."""
    lengths = np.fromiter((len(b) for b in encoded), dtype=np.uint64, count=len(encoded))
    ends = np.cumsum(lengths, dtype=np.uint64)
    data = np.frombuffer(b"".join(encoded), dtype=np.uint8)
    return ends, data


def damaged(section: str, what: str) -> ValueError:
    return ValueError(f"index file section '{section}': {what}")


def check_ends(section: str, ends: npt.NDArray[np.uint64], total: int) -> None:
    """Ends of consecutive runs: never decreasing, the last one the length of what they cut."""
    if len(ends) and (np.any(ends[1:] < ends[:-1])):
        at = int(np.argmax(ends[1:] < ends[:-1])) + 1
        raise damaged(section, f"end {int(ends[at])} follows {int(ends[at - 1])}")
    last = int(ends[-1]) if len(ends) else 0
    if last != total:
        raise damaged(section, f"ends at {last}, expected {total}")


def block_bounds(ends: npt.NDArray[np.uint64], first: int, stop: int) -> tuple[int, int]:
    """The bytes of items first … stop - 1."""
    begin = int(ends[first - 1]) if first > 0 else 0
    end = int(ends[stop - 1]) if stop > 0 else 0
    return begin, end


def block_checksums(ends: npt.NDArray[np.uint64], data: npt.NDArray[np.uint8], block: int) -> npt.NDArray[np.uint64]:
    n = len(ends)
    sums = np.empty((n + block - 1) // block, dtype=np.uint64)
    for b in range(len(sums)):
        begin, end = block_bounds(ends, b * block, min((b + 1) * block, n))
        sums[b] = native._checksum(data[begin:end])
    return sums


class PackedStrings(Sequence[str]):
    """Read-only strings over (ends, bytes) arrays, decoded one at a time. With `checksums`, the
    items are checked block by block (`block` items each) the first time one of the block is
    read; a damaged block or bytes that are not UTF-8 raise ValueError naming the section."""

    def __init__(self, ends: npt.NDArray[np.uint64], data: npt.NDArray[np.uint8], section: str,
                 checksums: npt.NDArray[np.uint64] | None = None, block: int = 0) -> None:
        self.ends = ends
        self.data = data
        self.section = section
        self.checksums = checksums
        self.block = block
        self._checked = np.zeros(0 if checksums is None else len(checksums), dtype=bool)

    def __len__(self) -> int:
        return len(self.ends)

    def raw(self, i: int) -> bytes:
        if self.checksums is not None:
            self._check_block(i // self.block)
        begin, end = block_bounds(self.ends, i, i + 1)
        return self.data[begin:end].tobytes()

    def __getitem__(self, i):  # type: ignore[no-untyped-def]
        if isinstance(i, slice):
            return [self[j] for j in range(*i.indices(len(self)))]
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError(i)
        try:
            return self.raw(i).decode("utf-8", ERRORS)
        except UnicodeDecodeError as error:
            raise damaged(self.section, f"item {i} is not UTF-8 ({error.reason})") from None

    def check_all(self) -> None:
        if self.checksums is not None:
            for b in range(len(self.checksums)):
                self._check_block(b)

    def _check_block(self, b: int) -> None:
        if self._checked[b]:
            return
        assert self.checksums is not None
        first, stop = b * self.block, min((b + 1) * self.block, len(self))
        begin, end = block_bounds(self.ends, first, stop)
        if native._checksum(self.data[begin:end]) != int(self.checksums[b]):
            raise damaged(self.section, f"items {first} to {stop - 1} do not match their checksum")
        self._checked[b] = True

    def all(self) -> list[str]:
        self.check_all()
        return [self[i] for i in range(len(self))]


def packed_sections(prefix: str, strings: Iterable[str] | PackedStrings, block: int = 0
                    ) -> dict[str, npt.NDArray[np.generic]]:
    """The sections `prefix`.ends / .bytes (and, with a block size, .checksums) of the strings."""
    if isinstance(strings, PackedStrings) and (strings.checksums is None) == (block == 0) and strings.block == block:
        strings.check_all()  # a damaged block must not be saved under a fresh checksum
        ends, data, sums = strings.ends, strings.data, strings.checksums
    else:
        ends, data = pack([encode(s) for s in strings])
        sums = block_checksums(ends, data, block) if block else None
    out: dict[str, npt.NDArray[np.generic]] = {f"{prefix}.ends": ends, f"{prefix}.bytes": data}
    if sums is not None:
        out[f"{prefix}.checksums"] = sums
    return out


def read_packed(sections: dict[str, npt.NDArray[np.generic]], prefix: str, count: int | None,
                block: int = 0) -> PackedStrings:
    """The strings `prefix` names, their structure checked (ends inside the bytes, the count,
    a checksum per block)."""
    ends = required(sections, f"{prefix}.ends", np.uint64)
    data = required(sections, f"{prefix}.bytes", np.uint8)
    check_ends(f"{prefix}.ends", ends, len(data))
    if count is not None and len(ends) != count:
        raise damaged(f"{prefix}.ends", f"{len(ends)} items, expected {count}")
    sums = None
    if block:
        sums = required(sections, f"{prefix}.checksums", np.uint64)
        if len(sums) != (len(ends) + block - 1) // block:
            raise damaged(f"{prefix}.checksums", f"{len(sums)} checksums for {len(ends)} items in blocks of {block}")
    return PackedStrings(ends, data, f"{prefix}.bytes", sums, block)


def required(sections: dict[str, npt.NDArray[Any]], name: str, dtype: type) -> npt.NDArray[Any]:
    if name not in sections:
        raise ValueError(f"index file: section '{name}' is missing")
    array = sections[name]
    if array.dtype != np.dtype(dtype):
        raise damaged(name, f"element type {array.dtype}, expected {np.dtype(dtype)}")
    return array
