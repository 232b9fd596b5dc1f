"""The systems of bench/text.py: each builds a BM25 model from raw strings with its own tokenizer
and answers free-text queries with the top-10 documents as strings.

lexoran reads text through `lexoran.Tokenizer` when the module has one; without it, a Python
stand-in does the tokenizer's documented reference (`re.findall(r"\\w+", text.lower())`, then the
stemmer word by word) and hands the token lists to `set_model`, and every page says which of the
two was measured.
"""

from __future__ import annotations

import os
import re

K1, B = 1.5, 0.75
TOPK = 10
ALL_CORES = len(os.sched_getaffinity(0))

WORD = re.compile(r"\w+")


def regex_tokens(texts: list[str]) -> list[list[str]]:
    findall = WORD.findall
    return [findall(t.lower()) for t in texts]


class StemCache(dict):
    """Each distinct word is stemmed once."""

    def __init__(self, stem_word):
        super().__init__()
        self.stem_word = stem_word

    def __missing__(self, word):
        stem = self[word] = self.stem_word(word)
        return stem


def english_stemmer():
    import Stemmer
    return Stemmer.Stemmer("english")


def native_tokenizer_available() -> bool:
    import lexoran
    return hasattr(lexoran, "Tokenizer")


def documents(texts: list[str], rows) -> list[list[str]]:
    """The documents of each row of indices (a -1 marks a row shorter than TOPK)."""
    return [[texts[i] for i in row if i >= 0] for row in rows]


class TextSystem:
    name = ""

    def build(self, texts: list[str]) -> None:
        raise NotImplementedError

    def search(self, queries: list[str]) -> list[list[str]]:
        raise NotImplementedError

    def drop(self) -> None:
        self.texts = None


class Lexoran(TextSystem):
    """lexoran from text on `threads` threads (tokenizing and searching), with or without the
    English stemmer; `native` picks the module's tokenizer or the Python stand-in."""

    def __init__(self, threads: int, native: bool, stem: bool = False):
        import lexoran
        self.mod = lexoran
        self.threads = threads
        self.native = native
        self.stem = stem
        self.name = "lexoran" + ("-stem" if stem else "") + f"-t{threads}"
        self.tok = self.cache = None
        self.model = None
        self.texts = None

    def fresh_tokenizer(self):
        """A new tokenizer for every build, so that no build finds the stems of an earlier one."""
        if self.native:
            self.tok = self.mod.Tokenizer(stemmer="english") if self.stem else self.mod.Tokenizer()
        elif self.stem:
            self.cache = StemCache(english_stemmer().stemWord)

    def tokens(self, texts: list[str]):
        if self.native:
            return self.tok.corpus(texts, threads=self.threads)
        lists = regex_tokens(texts)
        if self.cache is not None:
            get = self.cache.__getitem__
            lists = [list(map(get, doc)) for doc in lists]
        return lists

    def build(self, texts):
        self.fresh_tokenizer()
        model = self.mod.BM25()
        model.set_model(self.tokens(texts), K1, B)
        self.model, self.texts = model, texts

    def search(self, queries):
        _scores, indices = self.model.search(self.tokens(queries), TOPK, threads=self.threads)
        return documents(self.texts, indices.tolist())

    def drop(self):
        self.model = self.texts = None


class LexoranTokenLists(TextSystem):
    """lexoran from Python token lists (the reference tokens, then set_model): the path the text
    build replaces, for the memory comparison."""

    name = "lexoran-lists"

    def __init__(self):
        import lexoran
        self.mod = lexoran
        self.model = None

    def build(self, texts):
        model = self.mod.BM25()
        model.set_model(regex_tokens(texts), K1, B)
        self.model = model

    def drop(self):
        self.model = None


class Bm25s(TextSystem):
    """bm25s's own tokenizer (its default pattern keeps words of two characters or more), no stop
    words, optionally PyStemmer's English stemmer; numpy backend, one process."""

    def __init__(self, stem: bool = False):
        import bm25s
        self.mod = bm25s
        self.stem = stem
        self.stemmer = None
        self.name = "bm25s-stem" if stem else "bm25s"
        self.r = None
        self.texts = None

    def tokens(self, texts, return_ids):
        return self.mod.tokenize(texts, stopwords=None, stemmer=self.stemmer, return_ids=return_ids,
                                 show_progress=False)

    def build(self, texts):
        self.stemmer = english_stemmer() if self.stem else None  # PyStemmer keeps a cache of its own
        r = self.mod.BM25(k1=K1, b=B, method="lucene")
        r.index(self.tokens(texts, True), show_progress=False)
        self.r, self.texts = r, texts

    def search(self, queries):
        res = self.r.retrieve(self.tokens(queries, False), k=TOPK, show_progress=False, n_threads=0,
                              backend_selection="numpy")
        return documents(self.texts, res.documents.tolist())

    def drop(self):
        self.r = self.texts = None


class Bm25Turbo(TextSystem):
    """bm25-turbo's engine, indexing the strings with its own tokenizer; one query a call."""

    name = "bm25-turbo"

    def __init__(self):
        import bm25_turbo_python
        self.mod = bm25_turbo_python
        self.engine = None
        self.texts = None

    def build(self, texts):
        engine = self.mod.BM25(method="lucene", k1=K1, b=B)
        engine.index(texts)
        self.engine, self.texts = engine, texts

    def search(self, queries):
        search, texts = self.engine.search, self.texts
        return [[texts[i] for i in search(q, k=TOPK)[0]] for q in queries]

    def drop(self):
        self.engine = self.texts = None


class RankBm25(TextSystem):
    """rank-bm25's BM25Okapi on the regex tokens; pure Python, one query a call."""

    name = "rank-bm25"

    def __init__(self):
        import rank_bm25
        self.mod = rank_bm25
        self.m = None
        self.texts = None

    def build(self, texts):
        self.m = self.mod.BM25Okapi(regex_tokens(texts), k1=K1, b=B, epsilon=0.25)
        self.texts = texts

    def search(self, queries):
        findall, top, texts = WORD.findall, self.m.get_top_n, self.texts
        return [top(findall(q.lower()), texts, n=TOPK) for q in queries]

    def drop(self):
        self.m = self.texts = None


def make(name: str, native: bool) -> TextSystem:
    """The system of a row name: lexoran[-stem]-t<threads>, lexoran-lists, bm25s[-stem], bm25-turbo,
    rank-bm25."""
    if name == "lexoran-lists":
        return LexoranTokenLists()
    if name.startswith("lexoran"):
        stem = "-stem" in name
        threads = int(name.rsplit("-t", 1)[1])
        return Lexoran(threads, native, stem)
    if name.startswith("bm25s"):
        return Bm25s(stem=name.endswith("-stem"))
    if name == "bm25-turbo":
        return Bm25Turbo()
    if name == "rank-bm25":
        return RankBm25()
    raise ValueError(f"unknown system {name!r}")
