"""Metadata filters as boolean masks over the documents.

`where` maps metadata keys to conditions, all of which a document must meet:
- a scalar v: the document's value equals v;
- a list, tuple, set or frozenset: the value equals one of its items;
- a dict of operators {"==", "!=", "<", "<=", ">", ">=", "in"}: each one holds ("in" takes a
  list, tuple, set or frozenset).
Values compare only with values of their own sort: numbers (int and float, compared exactly as
Python compares them) with numbers, str with str (code point order), bool with bool, None with
None (equality only). A document without the key, or with a value of another sort, meets no
condition on the key, "!=" included: {"!=": 3} keeps the documents whose value is a number other
than 3."""

from __future__ import annotations

import math
from collections.abc import Mapping
from typing import Any

import numpy as np
import numpy.typing as npt

from lexoran_text._metadata import (INT64_MAX, INT64_MIN, K_BOOL, K_FLOAT, K_INT, K_NONE, K_STR, Column,
                                    kind_of, string_place)

OPERATORS = ("==", "!=", "<", "<=", ">", ">=", "in")
COLLECTIONS = (list, tuple, set, frozenset)
Mask = npt.NDArray[np.bool_]


def where_mask(columns: Mapping[str, Column], n: int, where: Mapping[str, Any]) -> Mask:
    if not isinstance(where, Mapping):
        raise TypeError(f"where must be a dict, not {type(where).__name__}")
    mask = np.ones(n, dtype=bool)
    for key, condition in where.items():
        if not isinstance(key, str):
            raise TypeError(f"where: key {key!r} is not a str")
        column = columns.get(key)
        if isinstance(condition, Mapping):
            for op, operand in condition.items():
                if op not in OPERATORS:
                    raise ValueError(f"where[{key!r}]: unknown operator {op!r} (use one of {', '.join(OPERATORS)})")
                if op == "in":
                    part = _member_of(column, n, operand, key)
                else:
                    part = _compare(column, n, op, _scalar(operand, key))
                mask &= part
            if column is None:
                mask[:] = False
            else:
                mask &= column.kinds != 0
        elif isinstance(condition, COLLECTIONS):
            mask &= _member_of(column, n, condition, key)
        else:
            mask &= _compare(column, n, "==", _scalar(condition, key))
    return mask


def _scalar(value: Any, key: str) -> Any:
    if kind_of(value) < 0:
        raise TypeError(f"where[{key!r}]: {type(value).__name__} is not one of str, int, float, bool, None")
    return value


def _member_of(column: Column | None, n: int, items: Any, key: str) -> Mask:
    if not isinstance(items, COLLECTIONS):
        raise TypeError(f"where[{key!r}]: 'in' takes a list, tuple or set, not {type(items).__name__}")
    mask = np.zeros(n, dtype=bool)
    for item in items:
        mask |= _compare(column, n, "==", _scalar(item, key))
    return mask


def _compare(column: Column | None, n: int, op: str, value: Any) -> Mask:
    if column is None:
        return np.zeros(n, dtype=bool)
    kinds = column.kinds
    kind = kind_of(value)
    result: Mask
    if kind == K_NONE:
        result = kinds == K_NONE if op == "==" else np.zeros(n, dtype=bool)
    elif kind == K_BOOL:
        result = (kinds == K_BOOL) & _ints(column.ints, op, int(value))
    elif kind == K_STR:
        result = (kinds == K_STR) & _strings(column, op, value)
    else:
        result = (kinds == K_INT) & _ints(column.ints, op, value) | (kinds == K_FLOAT) & _floats(column.floats, op, value)
    return result


_OPERATIONS = {"==": np.equal, "!=": np.not_equal, "<": np.less, "<=": np.less_equal, ">": np.greater,
               ">=": np.greater_equal}


def _apply(left: npt.NDArray[Any], op: str, right: Any) -> Mask:
    result: Mask = _OPERATIONS[op](left, right)
    return result


def _ints(ints: npt.NDArray[np.int64], op: str, value: int | float) -> Mask:
    """int64 values against any number, exactly."""
    n = len(ints)
    if isinstance(value, float):
        if math.isnan(value):
            return np.full(n, op == "!=")
        if math.isinf(value) or not value.is_integer():
            # No int equals it; between ints, < x means <= floor(x), > x means >= ceil(x).
            if op in ("==", "!="):
                return np.full(n, op == "!=")
            if math.isinf(value):
                return np.full(n, (value > 0) == (op in ("<", "<=")))
            if op in ("<", "<="):
                return ints <= math.floor(value)
            return ints >= math.ceil(value)
        value = int(value)
    if value < INT64_MIN or value > INT64_MAX:
        if op in ("==", "!="):
            return np.full(n, op == "!=")
        return np.full(n, (value > 0) == (op in ("<", "<=")))
    return _apply(ints, op, np.int64(value))


def _floats(floats: npt.NDArray[np.float64], op: str, value: int | float) -> Mask:
    """float64 values against any number, exactly."""
    if isinstance(value, int):
        try:
            as_float = float(value)
        except OverflowError:
            as_float = math.inf if value > 0 else -math.inf
        if as_float != value:
            # Between two doubles: none equals it, and it orders as a point strictly inside.
            if op in ("==", "!="):
                return np.full(len(floats), op == "!=")
            below = np.nextafter(as_float, -math.inf) if as_float > value else as_float
            above = np.nextafter(as_float, math.inf) if as_float < value else as_float
            if op in ("<", "<="):
                return floats <= below
            return floats >= above
        value = as_float
    return _apply(floats, op, np.float64(value))


def _strings(column: Column, op: str, value: str) -> Mask:
    lo, hi = string_place(column.strings, value)
    places = column.ints
    if op == "==":
        return places == lo if hi > lo else np.zeros(len(places), bool)
    if op == "!=":
        return places != lo if hi > lo else np.ones(len(places), bool)
    if op == "<":
        return places < lo
    if op == "<=":
        return places < hi
    if op == ">":
        return places >= hi
    return places >= lo
