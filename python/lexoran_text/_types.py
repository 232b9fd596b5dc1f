"""Type names shared by the package."""

from __future__ import annotations

from typing import TypeAlias

DocumentId: TypeAlias = int | str
Scalar: TypeAlias = str | int | float | bool | None
