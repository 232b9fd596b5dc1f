"""Progress bars (tqdm) for long work: shown when asked, or by default when the work is large and
stderr is a terminal."""

from __future__ import annotations

import sys
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any

# Work counted in documents or queries from which a bar is shown by default.
AUTOMATIC_FROM = 10_000


def wanted(show_progress: bool | None, amount: int) -> bool:
    if show_progress is None:
        return amount >= AUTOMATIC_FROM and sys.stderr is not None and sys.stderr.isatty()
    if not isinstance(show_progress, bool):
        raise TypeError(f"show_progress must be a bool or None, not {type(show_progress).__name__}")
    return show_progress


class _Silent:
    def update(self, n: int = 1) -> None:
        pass

    def set_description_str(self, text: str) -> None:
        pass


@contextmanager
def bar(enabled: bool, total: int, description: str, unit: str) -> Iterator[Any]:
    if not enabled:
        yield _Silent()
        return
    from tqdm.auto import tqdm  # type: ignore[import-untyped]

    with tqdm(total=total, desc=description, unit=unit, dynamic_ncols=True) as shown:
        yield shown
