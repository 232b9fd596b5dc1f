"""Bytes per posting of compressed document ids (and codes, places), measured on the bench
corpora from lexoran's own index files; kept memory and saved size against bm25s's.

    python bench/posting_sizes.py                                  # 10k 100k 1m stdlib packages real-pkg-1m
    python bench/posting_sizes.py --corpora 10k stdlib --no-bm25s  # a quick run
    python bench/posting_sizes.py --from-json /tmp/posting_sizes.json   # the page again

Per corpus the parent draws the corpus once (bench/corpora.py) and runs, one after the other,
a lexoran worker and a bm25s worker, each in a fresh process on one thread:

- lexoran: kept RSS of `BM25().set_model(lists, 1.5, 0.75)` (after minus before, free memory
  handed back as in measure.py), the `save_index` file size, each query's `get_topk([q], 10)`
  time (best of 3), then, from the index file's own sections, every term's ascending document
  ids (`tf.docs`), codes (`tf.codes`) and places (`freq.places`), sized under each layout below.
- bm25s: kept RSS of `BM25(k1=1.5, b=0.75, method="lucene").index(lists)` and its `save()`
  folder size.

Layouts of a term's ids, cut into blocks of 64 postings (WeightColumn::kBoundBlock):
- raw: 4 bytes an id (today).
- bp64: a block header of 5 bytes (its first document, u32; its bit width, u8), then the block's
  63 gaps (d[i] - d[i-1] - 1) at that width in 64 slots (8 × width bytes; a last, partial block
  ceil((n - 1) × width / 8) bytes). A term of one posting keeps its id in its record (4 bytes).
- vbyte: the same blocks, a header of 6 bytes (first document, u32; payload bytes, u16), each
  gap in 7-bit groups, 1-5 bytes.
Codes and places are sized per block the same way: a width byte a block, then every value of
the block at that width (codes renumbered by global frequency, most frequent 0).

Writes bench/results/posting_sizes.md and, with --json, every figure.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from systems import B, K1, SINGLE_THREAD_ENV  # noqa: E402

os.environ.update(SINGLE_THREAD_ENV)

import numpy as np  # noqa: E402

import corpora  # noqa: E402
from memory import release_free_memory, rss_mb  # noqa: E402

BLOCK = 64
# Extra ns a posting of a full walk over bp64 blocks against raw ids (bench/bp64_decode.cpp, the
# median over its densities and three runs; see docs/compressed-postings.md).
DECODE_NS = {"SSE ids": 0.44, "SSE ids + scalar codes": 0.94, "scalar ids": 0.70}
# Bytes a term's record would shed (docs/compressed-postings.md): in memory, WeightColumn's 136
# bytes to a 40-byte record; in the file, about 72 bytes a term to 36.
SLIM_TERM = {"memory": 96, "file": 36}
CORPORA = {
    "10k": lambda: corpora.synthetic(10_000),
    "100k": lambda: corpora.synthetic(100_000),
    "1m": lambda: corpora.synthetic(1_000_000),
    "stdlib": lambda: corpora.stdlib(),
    "packages": lambda: corpora.packages(),
    "real-pkg-1m": lambda: corpora.realistic(1_000_000, source="packages"),
    "real-3m": lambda: corpora.realistic(3_000_000),
}
DEFAULT = ["10k", "100k", "1m", "stdlib", "packages", "real-pkg-1m"]
# Term classes by list length (postings).
CLASSES = [("hapax (1)", 1, 1), ("short (2-63)", 2, 63), ("medium (64-4,095)", 64, 4095),
           ("long (4,096+)", 4096, 1 << 62)]


# --- the index file -------------------------------------------------------------------------

_TYPES = {1: np.uint8, 2: np.uint32, 3: np.uint64, 4: np.float64, 5: np.uint16, 6: np.int64}


def read_sections(path: str) -> tuple[dict, dict]:
    """The members and the sections (name -> memmapped array) of an index file
    (docs/index-format.md)."""
    with open(path, "rb") as f:
        head = f.read(1 << 16)
        hlen = struct.unpack_from("<I", head, 12)[0]
        if hlen > len(head):
            f.seek(0)
            head = f.read(hlen)
    pos = 24
    n = struct.unpack_from("<I", head, pos)[0]
    pos += 4 + n
    members = {}
    count = struct.unpack_from("<I", head, pos)[0]
    pos += 4
    for _ in range(count):
        ln = struct.unpack_from("<H", head, pos)[0]
        name = head[pos + 2:pos + 2 + ln].decode()
        pos += 2 + ln
        kind, k = struct.unpack_from("<BI", head, pos)
        pos += 5
        size = 4 if kind == 2 else 8
        members[name] = head[pos:pos + k * size]
        pos += k * size
    sections = {}
    count = struct.unpack_from("<I", head, pos)[0]
    pos += 4
    for _ in range(count):
        ln = struct.unpack_from("<H", head, pos)[0]
        name = head[pos + 2:pos + 2 + ln].decode()
        pos += 2 + ln
        etype, offset, k, _checksum = struct.unpack_from("<BQQQ", head, pos)
        pos += 25
        dtype = _TYPES[etype]
        sections[name] = (np.memmap(path, dtype=dtype, mode="r", offset=offset, shape=(k,))
                          if k else np.zeros(0, dtype=dtype))
    return members, sections


def bit_width(x: np.ndarray) -> np.ndarray:
    """Bits needed for each value (0 for 0)."""
    return np.frexp(x.astype(np.float64))[1].astype(np.int64)


def vbyte_len(x: np.ndarray) -> np.ndarray:
    out = np.ones(len(x), dtype=np.uint8)
    for bits in (7, 14, 21, 28):
        out += x >= (1 << bits)
    return out


def posting_stats(path: str, n_docs: int) -> dict:
    _members, s = read_sections(path)
    docs = np.asarray(s["tf.docs"])
    ends = np.asarray(s["tf.ends"]).astype(np.int64)
    P, T = len(docs), len(ends)
    lens = np.diff(ends, prepend=0)
    starts = ends - lens
    nonempty = lens > 0
    # Blocks of 64 postings, term by term.
    nblocks = (lens + BLOCK - 1) // BLOCK
    total_blocks = int(nblocks.sum())
    first_block = np.cumsum(nblocks) - nblocks
    within = np.arange(total_blocks, dtype=np.int64) - np.repeat(first_block, nblocks)
    bterm = np.repeat(np.arange(T), nblocks)
    bstart = starts[bterm] + BLOCK * within
    bn = np.minimum(BLOCK, ends[bterm] - bstart)
    # Gaps less one inside each block; a block's first posting is in its header.
    gaps = np.zeros(P, dtype=np.uint32)
    gaps[1:] = docs[1:] - docs[:-1] - 1
    gaps[bstart] = 0
    bmax = np.maximum.reduceat(gaps, bstart) if P else np.zeros(0, np.uint32)
    bw = bit_width(bmax)
    bp_payload = np.where(bn == BLOCK, 8 * bw, ((bn - 1) * bw + 7) // 8)
    bp_block = 5 + bp_payload
    vb = vbyte_len(gaps)
    vb[bstart] = 0
    vb_block = 6 + (np.add.reduceat(vb, bstart, dtype=np.int64) if P else np.zeros(0, np.int64))
    del gaps, vb
    # One-posting terms keep their id in the term record.
    single = bn == 1
    hapax_block = single & (lens[bterm] == 1)
    bp_block = np.where(hapax_block, 4, bp_block)
    vb_block = np.where(hapax_block, 4, vb_block)
    bp_term = np.bincount(bterm, weights=bp_block, minlength=T)
    vb_term = np.bincount(bterm, weights=vb_block, minlength=T)

    classes = []
    for label, lo, hi in CLASSES:
        m = (lens >= lo) & (lens <= hi)
        p = int(lens[m].sum())
        bm = m[bterm]
        classes.append({
            "class": label, "terms": int(m.sum()), "postings": p,
            "share": p / P if P else 0.0,
            "bp64": float(bp_term[m].sum()) / p if p else 0.0,
            "vbyte": float(vb_term[m].sum()) / p if p else 0.0,
            "mean_width": float(bw[bm].mean()) if bm.any() else 0.0,
        })
    out = {
        "postings": P, "terms": int(nonempty.sum()), "blocks": total_blocks,
        "raw": 4.0, "bp64": float(bp_block.sum()) / P, "vbyte": float(vb_block.sum()) / P,
        "bp64_header": 5.0 * total_blocks / P, "classes": classes,
        "width_hist": np.bincount(bw, minlength=33).tolist(),
    }
    # Weight codes and places, where the model keeps them.
    codes = s.get("tf.codes")
    if codes is not None and len(codes) == P:
        codes = np.asarray(codes)
        table = np.asarray(s["tf.table_ends"])
        freq = np.bincount(codes)
        distinct = int((freq > 0).sum())
        rank = np.empty(len(freq), dtype=np.uint16)
        rank[np.argsort(-freq, kind="stable")] = np.arange(len(freq), dtype=np.uint16)
        ranked = rank[codes]
        rmax = np.maximum.reduceat(ranked, bstart)
        cw = bit_width(rmax)
        code_bytes = np.where(hapax_block, 2, 1 + (bn * cw + 7) // 8)
        pr = freq[freq > 0] / P
        out["codes"] = {
            "table": int(table[-1]) if len(table) else 0, "distinct_used": distinct,
            "entropy_bits": float(-(pr * np.log2(pr)).sum()),
            "packed": float(code_bytes.sum()) / P, "mean_width": float(cw.mean()),
        }
        counts = np.asarray(s["freq.counts"]) if "freq.counts" in s else None
        if counts is not None:
            c = counts.astype(np.int32)[codes] - 1
            cm = np.maximum.reduceat(c, bstart)
            ccw = bit_width(cm)
            out["codes"]["counts_packed"] = float(np.where(hapax_block, 1, 1 + (bn * ccw + 7) // 8).sum()) / P
            out["codes"]["counts_one"] = float((c == 0).mean())
            del c
        del ranked, codes
    places = s.get("freq.places")
    if places is not None and len(places):
        width = len(places) // P
        pl = np.asarray(places)
        if width == 2:
            pl = pl[0::2].astype(np.uint32) | (pl[1::2].astype(np.uint32) << 8)
        pm = np.maximum.reduceat(pl, bstart)
        pw = bit_width(pm)
        out["places"] = {"width": width,
                         "packed": float(np.where(hapax_block, width, 1 + (bn * pw + 7) // 8).sum()) / P,
                         "mean_width": float(pw.mean())}
    # Bytes of the file by what they grow with.
    groups = {"per posting": 0, "per term": 0, "per document": 0, "other": 0}
    per_posting = {"tf.docs", "tf.codes", "tf.values", "freq.places", "freq.entries"}
    per_doc = {"dl", "freq.ends"}
    for name, arr in s.items():
        nbytes = arr.nbytes
        if name in per_posting:
            groups["per posting"] += nbytes
        elif name in per_doc:
            groups["per document"] += nbytes
        elif len(arr) >= T // 2 and T > 100:
            groups["per term"] += nbytes
        else:
            groups["other"] += nbytes
    out["file_groups"] = groups
    out["id_bytes"] = int(docs.nbytes)
    out["code_bytes"] = int(s["tf.codes"].nbytes) if "tf.codes" in s else 0
    out["value_bytes"] = int(s["tf.values"].nbytes) if "tf.values" in s else 0
    out["place_bytes"] = int(s["freq.places"].nbytes) if "freq.places" in s else 0
    # Each term's list length, for the queries.
    vend = np.asarray(s["vocabulary.ends"]).astype(np.int64)
    vbytes = bytes(np.asarray(s["vocabulary.bytes"]))
    terms = np.asarray(s["tf.terms"])
    vstart = np.concatenate(([0], vend[:-1]))
    out["_df"] = {vbytes[vstart[t]:vend[t]].decode("utf-8", "surrogatepass"): int(lens[i])
                  for i, t in enumerate(terms.tolist())}
    out["n_docs"] = n_docs
    return out


# --- workers --------------------------------------------------------------------------------

def worker_lexoran(data: str, tmpdir: str) -> dict:
    import lexoran
    lists, queries = corpora.load_lists(data)
    release_free_memory()
    rss0 = rss_mb()
    m = lexoran.BM25()
    m.set_model(lists, K1, B)
    release_free_memory()
    kept = rss_mb() - rss0
    path = os.path.join(tmpdir, "index.lexoran")
    m.save_index(path)
    size = os.path.getsize(path)
    # One query a call, best of 3.
    times = []
    for q in queries:
        best = float("inf")
        for _ in range(3):
            t0 = time.perf_counter()
            m.get_topk([q], 10)
            best = min(best, time.perf_counter() - t0)
        times.append(best * 1e6)
    # The method that answered each query (the cost model's pick), where the build names it.
    methods = ([m._get_topk_by([q], 10, "automatic")[2][0] for q in queries]
               if hasattr(m, "_get_topk_by") else ["?"] * len(queries))
    n_docs = m.doc_n
    del m, lists
    gc.collect()
    st = posting_stats(path, n_docs)
    df = st.pop("_df")
    walked = []
    for q in queries:
        seen = set(t for t in q if t in df)
        lens = [df[t] for t in seen]
        walked.append({
            "postings": sum(lens),
            "listed": sum(x for x in lens if 2 * x < n_docs),  # terms below half the documents
            "blocks": sum((x + BLOCK - 1) // BLOCK for x in lens if 2 * x < n_docs),
        })
    os.remove(path)
    return {"kept_mb": kept, "file_bytes": size, "query_us": times, "methods": methods, "walked": walked,
            "stats": st}


def worker_bm25s(data: str, tmpdir: str) -> dict:
    import bm25s
    lists, _queries = corpora.load_lists(data)
    release_free_memory()
    rss0 = rss_mb()
    r = bm25s.BM25(k1=K1, b=B, method="lucene")
    r.index(lists, show_progress=False)
    release_free_memory()
    kept = rss_mb() - rss0
    folder = os.path.join(tmpdir, "bm25s")
    r.save(folder)
    size = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
    shutil.rmtree(folder)
    return {"kept_mb": kept, "dir_bytes": size}


def spawn(kind: str, data: str, tmpdir: str) -> dict:
    out = os.path.join(tmpdir, kind + ".json")
    env = dict(os.environ)
    env.update(SINGLE_THREAD_ENV)
    subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", kind, "--data", data,
                    "--tmp", tmpdir, "--result", out], check=True, env=env)
    with open(out) as f:
        return json.load(f)


# --- the page -------------------------------------------------------------------------------

def page(results: dict) -> str:
    L = ["# Compressed postings: bytes per posting, kept memory and file size against bm25s", "",
         "Made by `bench/posting_sizes.py` (see its docstring and docs/compressed-postings.md). "
         "BM25 k1=1.5, b=0.75. bytes/posting of document ids only unless stated.", ""]
    L += ["*bp64 whole bytes*: widths rounded up to 0, 8, 16 or 32 bits, estimated from the blocks' widths "
          "(bp64 × the ratio of the two layouts' sizes over the width histogram, every block taken as whole).", "",
          "| corpus | docs | terms | postings | raw | bp64 | bp64 whole bytes | vbyte | bp64 header | codes: table, used, entropy bits, packed B | counts packed B | places: B, packed B |",
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---|"]
    for name, r in results.items():
        st = r["lexoran"]["stats"]
        c = st.get("codes", {})
        p = st.get("places", {})
        h = np.array(st["width_hist"])
        w = np.arange(len(h))
        whole = np.where(w == 0, 0, np.where(w <= 8, 8, np.where(w <= 16, 16, 32)))
        aligned = st["bp64"] * (h * (5 + 8 * whole)).sum() / max(1, (h * (5 + 8 * w)).sum())
        L.append(f"| {name} | {st['n_docs']:,} | {st['terms']:,} | {st['postings']:,} | 4.00 | {st['bp64']:.2f} | {aligned:.2f} | "
                 f"{st['vbyte']:.2f} | {st['bp64_header']:.3f} | {c.get('table', 0):,}, {c.get('distinct_used', 0):,}, "
                 f"{c.get('entropy_bits', 0):.2f}, {c.get('packed', 0):.2f} | {c.get('counts_packed', 0):.2f} | "
                 f"{p.get('width', 0)}, {p.get('packed', 0):.2f} |")
    L += ["", "## By list length", "",
          "| corpus | class | terms | share of postings | bp64 B | vbyte B | mean bit width |",
          "|---|---|---:|---:|---:|---:|---:|"]
    for name, r in results.items():
        for c in r["lexoran"]["stats"]["classes"]:
            L.append(f"| {name} | {c['class']} | {c['terms']:,} | {100 * c['share']:.1f} % | {c['bp64']:.2f} | "
                     f"{c['vbyte']:.2f} | {c['mean_width']:.1f} |")
    L += ["", "## Kept memory and file size", "",
          "lexoran now, and with ids, codes and places packed (bp64 ids, codes and places at per-block "
          "widths): the posting bytes replaced, everything else as measured.", "",
          f"*+ slim records*: also each term's record cut by {SLIM_TERM['memory']} bytes in memory and "
          f"{SLIM_TERM['file']} in the file (docs/compressed-postings.md, the proposed layout): an estimate.", "",
          "| corpus | bm25s kept MB | lexoran kept MB (× bm25s) | packed kept MB (× bm25s) | + slim records | bm25s saved MB | "
          "index file MB (× bm25s) | packed file MB (× bm25s) | + slim records |",
          "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for name, r in results.items():
        lx, st = r["lexoran"], r["lexoran"]["stats"]
        P = st["postings"]
        saved = (st["id_bytes"] - st["bp64"] * P)
        if "codes" in st:
            saved += st["code_bytes"] - st["codes"]["packed"] * P
        if "places" in st:
            saved += st["place_bytes"] - st["places"]["packed"] * P
        kept_packed = lx["kept_mb"] - saved / 2**20
        file_packed = lx["file_bytes"] - saved
        kept_slim = kept_packed - SLIM_TERM["memory"] * st["terms"] / 2**20
        file_slim = (file_packed - SLIM_TERM["file"] * st["terms"]) / 2**20
        bs = r.get("bm25s")
        if bs:
            bk, bd = bs["kept_mb"], bs["dir_bytes"] / 2**20
            L.append(f"| {name} | {bk:.1f} | {lx['kept_mb']:.1f} ({lx['kept_mb'] / bk:.2f}) | {kept_packed:.1f} "
                     f"({kept_packed / bk:.2f}) | {kept_slim:.1f} ({kept_slim / bk:.2f}) | {bd:.1f} | {lx['file_bytes'] / 2**20:.1f} "
                     f"({lx['file_bytes'] / 2**20 / bd:.2f}) | {file_packed / 2**20:.1f} ({file_packed / 2**20 / bd:.2f}) | "
                     f"{file_slim:.1f} ({file_slim / bd:.2f}) |")
        else:
            L.append(f"| {name} | — | {lx['kept_mb']:.1f} | {kept_packed:.1f} | {kept_slim:.1f} | — | "
                     f"{lx['file_bytes'] / 2**20:.1f} | {file_packed / 2**20:.1f} | {file_slim:.1f} |")
    L += ["", "## What a term costs", "",
          "In memory: kept bytes less 7 a posting (id, code, place) and 4 a document (dl), over the terms. "
          "In the file: the sections with an entry a term, over the terms.", "",
          "| corpus | postings a term | memory B/term | file B/term | bm25s kept B/posting | bm25s saved B/posting | lexoran kept B/posting |",
          "|---|---:|---:|---:|---:|---:|---:|"]
    for name, r in results.items():
        lx, st = r["lexoran"], r["lexoran"]["stats"]
        P, T, N = st["postings"], st["terms"], st["n_docs"]
        kept = lx["kept_mb"] * 2**20
        bs = r.get("bm25s")
        L.append(f"| {name} | {P / T:,.1f} | {(kept - 7 * P - 4 * N) / T:.0f} | {st['file_groups']['per term'] / T:.1f} | "
                 + (f"{bs['kept_mb'] * 2**20 / P:.2f} | {bs['dir_bytes'] / P:.2f}" if bs else "— | —")
                 + f" | {kept / P:.2f} |")
    L += ["", "## The index file by what its bytes grow with (MB)", "",
          "| corpus | per posting | per term | per document | other |", "|---|---:|---:|---:|---:|"]
    for name, r in results.items():
        g = r["lexoran"]["stats"]["file_groups"]
        L.append(f"| {name} | {g['per posting'] / 2**20:.1f} | {g['per term'] / 2**20:.1f} | "
                 f"{g['per document'] / 2**20:.1f} | {g['other'] / 2**20:.2f} |")
    L += ["", "## What the queries walk (top-10, one query a call)", "",
          "listed: postings of the query's terms in fewer than half of the documents (the others are "
          "read from whole weights, not ids).", "",
          "| corpus | query µs median | mean | listed postings median | mean | blocks mean | all postings mean |",
          "|---|---:|---:|---:|---:|---:|---:|"]
    for name, r in results.items():
        lx = r["lexoran"]
        t = np.array(lx["query_us"])
        w = lx["walked"]
        li = np.array([x["listed"] for x in w])
        L.append(f"| {name} | {np.median(t):.1f} | {t.mean():.1f} | {np.median(li):,.0f} | {li.mean():,.0f} | "
                 f"{np.mean([x['blocks'] for x in w]):,.0f} | {np.mean([x['postings'] for x in w]):,.0f} |")
    L += ["", "## The price a query would pay", "",
          f"Each query's time plus its listed postings × the extra decoding time a posting of the full "
          f"walk in `bench/bp64_decode.cpp` (" + ", ".join(f"{v} ns: {k}" for k, v in DECODE_NS.items()) + "): an upper bound where pruning passes blocks by their headers "
          f"(walk, quantized), close to the price where every listed posting is read (listed, full_array, sweep).", "",
          "| corpus | method (cost model's pick) | queries | µs mean | listed postings mean | "
          + " | ".join(f"est. × now, {k}: median | summed" for k in DECODE_NS) + " |",
          "|---|---|---:|---:|---:|" + "---:|" * (2 * len(DECODE_NS))]
    for name, r in results.items():
        lx = r["lexoran"]
        t = np.array(lx["query_us"])
        li = np.array([x["listed"] for x in lx["walked"]], dtype=np.float64)
        meth = np.array([m.split(">")[-1] for m in lx.get("methods", ["?"] * len(t))])
        groups = [("all", np.ones(len(t), bool))] + [(m, meth == m) for m in sorted(set(meth.tolist()))]
        for label, sel in groups:
            if not sel.any():
                continue
            cells = []
            for kind in DECODE_NS:
                est = t[sel] + DECODE_NS[kind] * li[sel] / 1000.0
                cells += [f"{np.median(est / t[sel]):.2f}", f"{est.sum() / t[sel].sum():.2f}"]
            L.append(f"| {name} | {label} | {int(sel.sum())} | {t[sel].mean():.1f} | {li[sel].mean():,.0f} | "
                     + " | ".join(cells) + " |")
    return "\n".join(L) + "\n"


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpora", nargs="+", default=DEFAULT, choices=sorted(CORPORA))
    ap.add_argument("--no-bm25s", action="store_true")
    ap.add_argument("--json")
    ap.add_argument("--from-json")
    ap.add_argument("--out", default=os.path.join(HERE, "results", "posting_sizes.md"))
    ap.add_argument("--worker")
    ap.add_argument("--data")
    ap.add_argument("--tmp")
    ap.add_argument("--result")
    args = ap.parse_args()
    if args.worker:
        res = (worker_lexoran if args.worker == "lexoran" else worker_bm25s)(args.data, args.tmp)
        with open(args.result, "w") as f:
            json.dump(res, f)
        return
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
    else:
        results = {}
        for name in args.corpora:
            with tempfile.TemporaryDirectory() as tmpdir:
                t0 = time.perf_counter()
                vocab, ids, offsets, qids, qoff, _info = CORPORA[name]()
                data = os.path.join(tmpdir, "corpus.npz")
                corpora.save_npz(data, vocab, ids, offsets, qids, qoff)
                del vocab, ids, offsets, qids, qoff
                gc.collect()
                r = {"lexoran": spawn("lexoran", data, tmpdir)}
                if not args.no_bm25s:
                    r["bm25s"] = spawn("bm25s", data, tmpdir)
                results[name] = r
                print(f"{name}: {time.perf_counter() - t0:.0f} s", file=sys.stderr, flush=True)
                if args.json:
                    with open(args.json, "w") as f:
                        json.dump(results, f)
    text = page(results)
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
