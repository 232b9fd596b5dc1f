"""Benchmark corpora: synthetic Zipf corpora, the standard library's docstrings, the installed
packages' docstrings (real text in short documents), and documents drawn from a real vocabulary
with real queries.

Every corpus is held as three arrays -- a vocabulary (list of str), the token ids
of all documents laid end to end (int32) and the document offsets (int64) -- and
turned into Python token lists only in the process that measures. Token lists are
built from the vocabulary list, so every occurrence of a term is the same str
object (as with a real tokenizer that interns its output).

The docstring corpus and its tokenizer are the demo's (examples/stdlib_corpus.py).
"""

from __future__ import annotations

import ast
import math
import os
import re
import sys
import sysconfig
from pathlib import Path

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples"))

import stdlib_corpus  # noqa: E402

SEED = 20240611
ZIPF_EXPONENT = 1.0
DOC_LEN_MIN, DOC_LEN_MAX = 50, 100
QUERY_LEN_MIN, QUERY_LEN_MAX = 2, 8
N_QUERIES = 1000


def heaps_vocabulary(total_tokens: int) -> int:
    """Vocabulary size that grows with the corpus (Heaps' law, beta = 1/2)."""
    return int(round(25 * math.sqrt(total_tokens)))


def term_name(rank: int) -> str:
    # Short, word-like, unique names; the frequent terms get the short ones.
    digits = "abcdefghijklmnopqrstuvwxyz"
    s = ""
    n = rank + 1
    while n:
        n, r = divmod(n - 1, 26)
        s = digits[r] + s
    return s


def _zipf_cdf(vocab_size: int, exponent: float) -> np.ndarray:
    weights = 1.0 / np.arange(1, vocab_size + 1, dtype=np.float64) ** exponent
    cdf = np.cumsum(weights)
    cdf /= cdf[-1]
    return cdf


def _draw(rng: np.random.Generator, cdf: np.ndarray, count: int) -> np.ndarray:
    out = np.empty(count, dtype=np.int32)
    chunk = 4_000_000
    last = len(cdf) - 1
    for start in range(0, count, chunk):
        stop = min(count, start + chunk)
        ids = np.searchsorted(cdf, rng.random(stop - start), side="right")
        np.minimum(ids, last, out=ids)
        out[start:stop] = ids
    return out


def synthetic(n_docs: int, *, len_min: int = DOC_LEN_MIN, len_max: int = DOC_LEN_MAX,
              vocab_size: int | None = None, n_queries: int = N_QUERIES, seed: int = SEED):
    """A Zipf corpus of n_docs documents of len_min..len_max tokens, and its queries.

    Returns (vocab, ids, offsets, query_ids, query_offsets, info).
    """
    rng = np.random.default_rng([seed, n_docs])
    lengths = rng.integers(len_min, len_max + 1, size=n_docs, dtype=np.int64)
    offsets = np.zeros(n_docs + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    total = int(offsets[-1])
    if vocab_size is None:
        vocab_size = heaps_vocabulary(total)
    cdf = _zipf_cdf(vocab_size, ZIPF_EXPONENT)
    # Term names are assigned to ranks through a fixed permutation, so that the
    # vocabulary's order says nothing about frequency.
    perm = rng.permutation(vocab_size)
    vocab = [term_name(int(r)) for r in perm]
    ids = _draw(rng, cdf, total)
    qlens = rng.integers(QUERY_LEN_MIN, QUERY_LEN_MAX + 1, size=n_queries, dtype=np.int64)
    qoff = np.zeros(n_queries + 1, dtype=np.int64)
    np.cumsum(qlens, out=qoff[1:])
    qids = _draw(rng, cdf, int(qoff[-1]))
    info = {
        "kind": "synthetic Zipf",
        "docs": n_docs,
        "tokens": total,
        "vocabulary_drawn_from": vocab_size,
        "zipf_exponent": ZIPF_EXPONENT,
        "doc_len": [len_min, len_max],
        "queries": n_queries,
        "query_len": [QUERY_LEN_MIN, QUERY_LEN_MAX],
        "seed": seed,
    }
    return vocab, ids, offsets, qids, qoff, info


# --- the standard library's docstrings ------------------------------------------------

def stdlib(n_queries: int = N_QUERIES, seed: int = SEED):
    """The docstring corpus in the same array form as synthetic(); queries are drawn
    from the corpus's own token stream (so they follow its term frequencies). Docstrings
    without a token are left out."""
    texts = [d.text for d in stdlib_corpus.stdlib_docstrings()]
    index: dict[str, int] = {}
    vocab: list[str] = []
    docs = [tokens for tokens in map(stdlib_corpus.tokenize, texts) if tokens]
    ids_arr, off_arr = _interned(docs, index, vocab)
    rng = np.random.default_rng([seed, 7])
    qlens = rng.integers(QUERY_LEN_MIN, QUERY_LEN_MAX + 1, size=n_queries, dtype=np.int64)
    qoff = np.zeros(n_queries + 1, dtype=np.int64)
    np.cumsum(qlens, out=qoff[1:])
    qids = ids_arr[rng.integers(0, len(ids_arr), size=int(qoff[-1]))]
    info = {
        "kind": "standard library docstrings (read from the sources; lower-case [a-z0-9]+ split)",
        "python": sys.version.split()[0],
        "docs": len(off_arr) - 1,
        "tokens": len(ids_arr),
        "vocabulary_drawn_from": len(vocab),
        "queries": n_queries,
        "query_len": [QUERY_LEN_MIN, QUERY_LEN_MAX],
        "seed": seed,
    }
    return vocab, ids_arr, off_arr, qids, qoff, info


# --- the installed packages' docstrings -------------------------------------------------------

# Distributions whose text changes with our own code, or with the installer's version.
PACKAGES_SKIPPED = ("lexoran", "pip", "setuptools", "_distutils_hack", "pkg_resources")
PACKAGE_DOC_TOKENS = 16


def _package_files() -> list[Path]:
    root = Path(sysconfig.get_paths()["purelib"])
    return sorted(p for p in root.rglob("*.py") if "__pycache__" not in p.parts
                  and not p.relative_to(root).parts[0].startswith(PACKAGES_SKIPPED))


def _package_texts() -> tuple[list[list[str]], list[list[str]]]:
    """Short documents from the docstrings of the installed packages (the bench environment's,
    pinned in requirements.txt, so every machine gets the same ones): each docstring's paragraphs
    in order, cut into documents of at least PACKAGE_DOC_TOKENS tokens (a shorter rest of 5 or more
    is a document too). Queries: the docstrings' first lines of 3 to 12 tokens, each once."""
    docs: list[list[str]] = []
    lines: list[list[str]] = []
    seen: set[tuple[str, ...]] = set()
    kinds = (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)
    for path in _package_files():
        try:
            tree = ast.parse(path.read_text(encoding="utf-8"))
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        for node in ast.walk(tree):
            text = ast.get_docstring(node, clean=True) if isinstance(node, kinds) else None
            if not text or not text.strip():
                continue
            first = stdlib_corpus.tokenize(text.strip().splitlines()[0])
            if REAL_QUERY_LEN[0] <= len(first) <= REAL_QUERY_LEN[1] and tuple(first) not in seen:
                seen.add(tuple(first))
                lines.append(first)
            current: list[str] = []
            for paragraph in re.split(r"\n\s*\n", text):
                current += stdlib_corpus.tokenize(paragraph)
                if len(current) >= PACKAGE_DOC_TOKENS:
                    docs.append(current)
                    current = []
            if len(current) >= 5:
                docs.append(current)
    return docs, lines


def _interned(docs: list[list[str]], index: dict[str, int], vocab: list[str]) -> tuple[np.ndarray, np.ndarray]:
    ids: list[int] = []
    offsets = [0]
    for tokens in docs:
        for t in tokens:
            i = index.get(t)
            if i is None:
                i = index[t] = len(vocab)
                vocab.append(t)
            ids.append(i)
        offsets.append(len(ids))
    return np.asarray(ids, dtype=np.int32), np.asarray(offsets, dtype=np.int64)


def packages(n_queries: int = N_QUERIES, seed: int = SEED):
    """Real text in short documents: the installed packages' docstrings (see _package_texts), in
    the same array form as synthetic(); 1,000 of their first lines as queries."""
    docs, lines = _package_texts()
    index: dict[str, int] = {}
    vocab: list[str] = []
    ids, offsets = _interned(docs, index, vocab)
    chosen = np.random.default_rng([seed, 17]).choice(len(lines), size=min(n_queries, len(lines)), replace=False)
    qids, qoff = _interned([lines[i] for i in chosen], index, vocab)
    info = {
        "kind": "docstrings of the bench environment's installed packages, cut into short documents "
                "(lower-case [a-z0-9]+ split); queries are first lines of docstrings",
        "python": sys.version.split()[0],
        "docs": len(offsets) - 1,
        "tokens": len(ids),
        "vocabulary": len(vocab),
        "queries": len(chosen),
        "query_tokens_mean": float(qoff[-1]) / max(1, len(chosen)),
        "seed": seed,
    }
    return vocab, ids, offsets, qids, qoff, info


# --- real vocabulary and queries ------------------------------------------------------------

REAL_QUERY_LEN = (3, 12)


def _stdlib_source() -> tuple[dict[str, int], list[list[str]]]:
    """Term counts of the standard library's docstrings and comments; its docstrings' first lines."""
    docstrings = stdlib_corpus.stdlib_docstrings()
    counts: dict[str, int] = {}
    for text in [d.text for d in docstrings] + stdlib_corpus.stdlib_comments():
        for token in stdlib_corpus.tokenize(text):
            counts[token] = counts.get(token, 0) + 1
    lines: list[list[str]] = []
    seen: set[tuple[str, ...]] = set()
    for d in docstrings:
        tokens = stdlib_corpus.tokenize(d.text.strip().splitlines()[0])
        if REAL_QUERY_LEN[0] <= len(tokens) <= REAL_QUERY_LEN[1] and tuple(tokens) not in seen:
            seen.add(tuple(tokens))
            lines.append(tokens)
    return counts, lines


def _packages_source() -> tuple[dict[str, int], list[list[str]]]:
    """Term counts of the installed packages' docstrings (their first lines included, which a
    docstring too short to be a document still gives); their first lines."""
    docs, lines = _package_texts()
    counts: dict[str, int] = {}
    for tokens in docs + lines:
        for token in tokens:
            counts[token] = counts.get(token, 0) + 1
    return counts, lines


REAL_SOURCES = {"stdlib": _stdlib_source, "packages": _packages_source}


def realistic(n_docs: int, *, n_queries: int = N_QUERIES, seed: int = SEED, source: str = "stdlib"):
    """Documents of DOC_LEN_MIN..DOC_LEN_MAX tokens drawn from the unigram distribution of real
    text (a real vocabulary with real term frequencies), and real queries of 3 to 12 tokens, which
    mix rare and very common words. `source`: "stdlib", the standard library's docstrings and
    comments with first lines of its docstrings as queries; "packages", the installed packages'
    docstrings (packages()) with their first lines.

    Returns (vocab, ids, offsets, query_ids, query_offsets, info), as synthetic().
    """
    counts, lines = REAL_SOURCES[source]()
    vocab = sorted(counts)
    index = {t: i for i, t in enumerate(vocab)}
    cdf = np.cumsum(np.array([counts[t] for t in vocab], dtype=np.float64))
    cdf /= cdf[-1]
    rng = np.random.default_rng([seed, n_docs, 3])
    lengths = rng.integers(DOC_LEN_MIN, DOC_LEN_MAX + 1, size=n_docs, dtype=np.int64)
    offsets = np.zeros(n_docs + 1, dtype=np.int64)
    np.cumsum(lengths, out=offsets[1:])
    ids = _draw(rng, cdf, int(offsets[-1]))
    chosen = np.random.default_rng([seed, 11]).choice(len(lines), size=min(n_queries, len(lines)), replace=False)
    queries = [lines[i] for i in chosen]
    qoff = np.zeros(len(queries) + 1, dtype=np.int64)
    np.cumsum([len(q) for q in queries], out=qoff[1:])
    qids = np.asarray([index[t] for q in queries for t in q], dtype=np.int32)
    described = {"stdlib": "the standard library's docstrings and comments; queries are first lines of docstrings",
                 "packages": "the installed packages' docstrings; queries are first lines of their docstrings"}
    info = {
        "kind": "unigram draws from " + described[source],
        "source": source,
        "python": sys.version.split()[0],
        "docs": n_docs,
        "tokens": int(offsets[-1]),
        "vocabulary": len(vocab),
        "doc_len": [DOC_LEN_MIN, DOC_LEN_MAX],
        "queries": len(queries),
        "query_tokens_mean": float(qoff[-1]) / max(1, len(queries)),
        "seed": seed,
    }
    return vocab, ids, offsets, qids, qoff, info


def to_lists(vocab: list[str], ids: np.ndarray, offsets: np.ndarray) -> list[list[str]]:
    """Token lists whose tokens are the vocabulary's own str objects."""
    words = np.empty(len(vocab), dtype=object)
    words[:] = vocab
    out: list[list[str]] = []
    n = len(offsets) - 1
    step = 50_000
    for first in range(0, n, step):
        last = min(n, first + step)
        base = int(offsets[first])
        flat = words[ids[base:int(offsets[last])]].tolist()
        rel = (offsets[first:last + 1] - base).tolist()
        out.extend(flat[rel[i]:rel[i + 1]] for i in range(last - first))
        del flat
    return out


def load_lists(path: str) -> tuple[list[list[str]], list[list[str]]]:
    """The corpus and the queries of a file written by save_npz, as token lists."""
    vocab, ids, offsets, qids, qoff = load_npz(path)
    return to_lists(vocab, ids, offsets), to_lists(vocab, qids, qoff)


def save_npz(path: str, vocab, ids, offsets, qids, qoff) -> None:
    np.savez(path, vocab=np.asarray(vocab, dtype=object), ids=ids, offsets=offsets,
             qids=qids, qoff=qoff)


def load_npz(path: str):
    z = np.load(path, allow_pickle=True)
    return z["vocab"].tolist(), z["ids"], z["offsets"], z["qids"], z["qoff"]
