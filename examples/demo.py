"""lexoran demo: rank the standard library's docstrings with every model.

Starts from text: a Retriever indexes the docstrings with ids and metadata, answers free-text
queries with documents (filtered by module), and saves and reopens itself mapped. Then builds a BM25 model from token lists, answers a few queries, saves model and corpus files, loads them into fresh
objects and checks that the answers are identical; then compares all single-field models and a
two-field BM25F model on the same corpus.
"""

from __future__ import annotations

import sys
import tempfile
import time
from pathlib import Path

import lexoran

sys.path.insert(0, str(Path(__file__).resolve().parent))
from stdlib_corpus import stdlib_docstrings, tokenize  # noqa: E402

QUERIES = [
    "read a file line by line",
    "parse command line arguments",
    "compress data with gzip",
    "send an http request with headers",
    "sort a list in place",
]


def show(title: str) -> None:
    print(f"\n== {title} " + "=" * max(0, 74 - len(title)))


def main() -> None:
    started = time.perf_counter()
    docstrings = stdlib_docstrings()
    corpus = [tokenize(d.text) for d in docstrings]
    summaries = [d.summary for d in docstrings]
    queries = [tokenize(q) for q in QUERIES]
    tokens = sum(map(len, corpus))
    print(f"corpus: {len(corpus):,} docstrings of the standard library, {tokens:,} tokens "
          f"(read in {time.perf_counter() - started:.2f} s)")

    show("Text in, documents out: Retriever (BM25 over lexoran.Tokenizer)")
    t0 = time.perf_counter()
    retriever = lexoran.Retriever(lexoran.BM25)
    retriever.index([d.text for d in docstrings],
                    metadata=[{"name": d.name, "module": d.name.split(".")[0]} for d in docstrings])
    print(f"indexed {len(retriever):,} texts in {time.perf_counter() - t0:.3f} s (tokenized natively)")
    for query in QUERIES[:2]:
        print(f"\n  query: {query!r}")
        for hit in retriever.search(query, k=3):
            print(f"    {hit.score:7.3f}  {hit.metadata['name']}")
    print("\n  query: 'read a file line by line', where module is 'io' or 'codecs'")
    for hit in retriever.search("read a file line by line", k=3, where={"module": ["io", "codecs"]}):
        print(f"    {hit.score:7.3f}  {hit.metadata['name']}")
    with tempfile.TemporaryDirectory() as tmp:
        path = str(Path(tmp) / "docstrings.idx")
        retriever.save(path)
        t0 = time.perf_counter()
        served = lexoran.Retriever.load(path, mmap=True)
        opened = time.perf_counter() - t0
        same = all(served.search(q, k=10) == retriever.search(q, k=10) for q in QUERIES)
        print(f"\n  saved with its documents ({Path(path).stat().st_size / 1e6:.1f} MB), reopened mapped in "
              f"{opened * 1e3:.0f} ms; identical hits: {same}")
        if not same:
            raise SystemExit("reopened retriever answers differently")

    show("BM25 (k = 1.5, b = 0.75)")
    t0 = time.perf_counter()
    bm25 = lexoran.BM25()
    bm25.set_model(corpus)
    print(f"model built in {time.perf_counter() - t0:.3f} s: {bm25!r}, "
          f"average length {bm25.avgdl:.1f} tokens")
    t0 = time.perf_counter()
    scores, indices = bm25.get_topk(queries, 3)
    elapsed = time.perf_counter() - t0
    for query, row_scores, row_indices in zip(QUERIES, scores, indices):
        print(f"\n  query: {query!r}")
        for score, index in zip(row_scores, row_indices):
            print(f"    {score:7.3f}  {summaries[index]}")
    print(f"\n  {len(queries)} queries answered in {elapsed * 1e3:.2f} ms")

    show("Files: save, load into fresh objects, compare")
    # A model file holds every weight densely (doc_n floats per term), so the round trip uses a
    # model of the first 1,000 docstrings to stay quick.
    part = 1000
    small = lexoran.BM25()
    small.set_model(corpus[:part])
    with tempfile.TemporaryDirectory() as tmp:
        model_path = str(Path(tmp) / "bm25.pkl")
        corpus_path = str(Path(tmp) / "summaries.pkl")
        t0 = time.perf_counter()
        small.save_model(model_path)
        small.save_corpus(corpus_path, summaries[:part])
        saved = time.perf_counter() - t0
        t0 = time.perf_counter()
        fresh = lexoran.BM25()
        fresh.load_model(model_path)
        loaded_summaries = fresh.load_corpus(corpus_path)
        loaded = time.perf_counter() - t0
        print(f"  {part:,}-document model: file {Path(model_path).stat().st_size / 1e6:.1f} MB "
              f"(saved in {saved:.2f} s, loaded in {loaded:.2f} s), "
              f"corpus file {Path(corpus_path).stat().st_size / 1e3:.0f} kB")
        same_scores = fresh.get_scores(queries) == small.get_scores(queries)
        same_topk = fresh.get_topk(queries, 10) == small.get_topk(queries, 10)
        same_docs = (fresh.get_topk_docs(queries, loaded_summaries, 3)
                     == small.get_topk_docs(queries, summaries[:part], 3))
        print(f"  identical scores: {same_scores}, identical top-10: {same_topk}, "
              f"identical top documents: {same_docs}")
        if not (same_scores and same_topk and same_docs):
            raise SystemExit("loaded model answers differently")

        # The whole corpus goes in an index file: sparse, checked, and opened in place.
        index_path = str(Path(tmp) / "bm25.idx")
        t0 = time.perf_counter()
        bm25.save_index(index_path)
        saved = time.perf_counter() - t0
        t0 = time.perf_counter()
        mapped = lexoran.load_index(index_path, mmap=True)
        opened = time.perf_counter() - t0
        same = mapped.get_topk(queries, 10) == bm25.get_topk(queries, 10)
        print(f"  {bm25.doc_n:,}-document index file: {Path(index_path).stat().st_size / 1e6:.1f} MB "
              f"(saved in {saved * 1e3:.0f} ms, opened with mmap in {opened * 1e3:.0f} ms), "
              f"identical top-10: {same}")
        if not same:
            raise SystemExit("memory-mapped index answers differently")

    show("Growing and shrinking: add_documents / remove_documents equal a fresh build")
    grown = lexoran.BM25()
    grown.set_model(corpus[:-100])
    t0 = time.perf_counter()
    grown.add_documents(corpus[-100:])
    added = time.perf_counter() - t0
    same = grown.get_topk(queries, 10) == bm25.get_topk(queries, 10)
    t0 = time.perf_counter()
    grown.remove_documents(range(len(corpus) - 100, len(corpus)))
    removed = time.perf_counter() - t0
    print(f"  last 100 documents added in {added * 1e3:.0f} ms (identical top-10 to the whole model: {same}), "
          f"removed again in {removed * 1e3:.0f} ms ({grown.doc_n:,} documents)")
    if not same:
        raise SystemExit("edited model answers differently")

    show("Every single-field model, query 'parse command line arguments'")
    query = [tokenize("parse command line arguments")]
    models = [
        ("TFIDF", lexoran.TFIDF(), ()),
        ("BM25", lexoran.BM25(), ()),
        ("BM11", lexoran.BM11(), ()),
        ("BM15", lexoran.BM15(), ()),
        ("BM25L", lexoran.BM25L(), ()),
        ("BM25Plus", lexoran.BM25Plus(), ()),
        ("BM25T", lexoran.BM25T(), ()),
    ]
    print(f"  {'model':<9} {'build s':>8}  top 3 (score  name)")
    for name, model, args in models:
        t0 = time.perf_counter()
        model.set_model(corpus, *args)
        build = time.perf_counter() - t0
        (row_scores,), (row_indices,) = model.get_topk(query, 3)
        cells = "   ".join(f"{s:6.3f} {docstrings[i].name}" for s, i in zip(row_scores, row_indices))
        print(f"  {name:<9} {build:8.3f}  {cells}")

    show("BM25F: title field (qualified name) weighted 3x, body field (docstring)")
    titles = [tokenize(d.name.replace(".", " ").replace("_", " ")) for d in docstrings]
    bm25f = lexoran.BM25F()
    t0 = time.perf_counter()
    bm25f.set_model([titles, corpus])
    print(f"model built in {time.perf_counter() - t0:.3f} s: fields b = {bm25f.b}, w = {bm25f.w}")
    field_docs = [{"name": d.name, "summary": d.summary} for d in docstrings]
    for query_text in ("json decode", "tar file extract"):
        (top,) = bm25f.get_topk_docs([tokenize(query_text)], field_docs, 3)
        print(f"\n  query: {query_text!r}")
        for doc in top:
            print(f"    {doc['name']}")
    print(f"\ndone in {time.perf_counter() - started:.1f} s")


if __name__ == "__main__":
    main()
