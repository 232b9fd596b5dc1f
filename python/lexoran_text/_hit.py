"""One search result."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

from lexoran_text._types import DocumentId, Scalar


@dataclass(frozen=True, slots=True)
class Hit:
    """A document found by Retriever.search: its id, its score, the document itself (a str, or
    for BM25F a dict of its fields), its metadata and its position in the retriever."""

    id: DocumentId
    score: float
    document: Any
    metadata: dict[str, Scalar]
    index: int
