"""Raw-text corpora and query strings for bench/text.py.

- stdlib: the standard library's docstrings as written (case, punctuation, code and all); the
  queries are first lines of docstrings of 3 to 12 words, as written.
- real-N: the first N documents of corpora.realistic() (real vocabulary and term frequencies),
  each document's tokens joined with spaces; the queries are its docstring first lines, tokens
  joined with spaces. Smaller sizes are prefixes of the largest one, drawn once.

A prepared corpus is a pickle of {"texts", "queries", "info"} that the workers load.
"""

from __future__ import annotations

import pickle

import numpy as np

import corpora
import stdlib_corpus

SIZES = {"20k": 20_000, "100k": 100_000, "1M": 1_000_000}
JOIN_CHUNK = 50_000


def stdlib_texts(n_queries: int = corpora.N_QUERIES, seed: int = corpora.SEED) -> tuple[list[str], list[str], dict]:
    docstrings = stdlib_corpus.stdlib_docstrings()
    texts = [d.text for d in docstrings if stdlib_corpus.tokenize(d.text)]
    lines, seen = [], set()
    low, high = corpora.REAL_QUERY_LEN
    for text in texts:
        line = text.strip().splitlines()[0].strip()
        if low <= len(stdlib_corpus.tokenize(line)) <= high and line not in seen:
            seen.add(line)
            lines.append(line)
    chosen = np.random.default_rng([seed, 13]).choice(len(lines), size=min(n_queries, len(lines)), replace=False)
    queries = [lines[i] for i in sorted(chosen)]
    info = {"kind": "standard library docstrings as written; queries: their first lines as written"}
    return texts, queries, info


def joined(vocab: list[str], ids: np.ndarray, offsets: np.ndarray, count: int) -> list[str]:
    """The first `count` documents, tokens joined with spaces."""
    out: list[str] = []
    for first in range(0, count, JOIN_CHUNK):
        last = min(count, first + JOIN_CHUNK)
        out.extend(" ".join(doc) for doc in corpora.to_lists(vocab, ids, offsets[first:last + 1]))
    return out


def real_texts(counts: list[int]) -> dict[int, tuple[list[str], list[str], dict]]:
    """The real-vocabulary corpora of the given sizes, all prefixes of one draw."""
    vocab, ids, offsets, qids, qoff, info = corpora.realistic(max(counts))
    queries = [" ".join(q) for q in corpora.to_lists(vocab, qids, qoff)]
    kind = ("unigram draws from the standard library's docstrings and comments, tokens joined with "
            "spaces; queries: first lines of docstrings, tokens joined with spaces")
    return {n: (joined(vocab, ids, offsets, n), queries, {"kind": kind, "vocabulary": info["vocabulary"]})
            for n in counts}


def describe(texts: list[str], queries: list[str], info: dict) -> dict:
    return {**info, "docs": len(texts), "characters": sum(map(len, texts)), "queries": len(queries),
            "query_characters_mean": sum(map(len, queries)) / max(1, len(queries))}


def save(path: str, texts: list[str], queries: list[str], info: dict) -> None:
    with open(path, "wb") as f:
        pickle.dump({"texts": texts, "queries": queries, "info": info}, f, protocol=pickle.HIGHEST_PROTOCOL)


def load(path: str) -> tuple[list[str], list[str]]:
    with open(path, "rb") as f:
        data = pickle.load(f)
    return data["texts"], data["queries"]
