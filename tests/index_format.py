"""A reader of lexoran's index files written from docs/index-format.md alone (with a small XXH64),
for tests that take files apart: to check the documented layout, and to place damage precisely
into one section, one header field or one structure whose checksums are made right again."""

import re
import struct

from helpers import OWN_ATTRS

# ------------------------------------------------------------------ XXH64

_M = (1 << 64) - 1
_P1, _P2, _P3 = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9
_P4, _P5 = 0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5


def _rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & _M


def _round(acc, lane):
    return (_rotl((acc + lane * _P2) & _M, 31) * _P1) & _M


def xxh64(data, seed=0):
    data = bytes(data)
    n, i = len(data), 0
    if n >= 32:
        v = [(seed + _P1 + _P2) & _M, (seed + _P2) & _M, seed, (seed - _P1) & _M]
        while i + 32 <= n:
            lanes = struct.unpack_from("<4Q", data, i)
            v = [_round(a, lane) for a, lane in zip(v, lanes)]
            i += 32
        h = (_rotl(v[0], 1) + _rotl(v[1], 7) + _rotl(v[2], 12) + _rotl(v[3], 18)) & _M
        for a in v:
            h = ((h ^ _round(0, a)) * _P1 + _P4) & _M
    else:
        h = (seed + _P5) & _M
    h = (h + n) & _M
    while i + 8 <= n:
        h = (_rotl(h ^ _round(0, struct.unpack_from("<Q", data, i)[0]), 27) * _P1 + _P4) & _M
        i += 8
    if i + 4 <= n:
        h = (_rotl(h ^ (struct.unpack_from("<I", data, i)[0] * _P1 & _M), 23) * _P2 + _P3) & _M
        i += 4
    while i < n:
        h = (_rotl(h ^ (data[i] * _P5 & _M), 11) * _P1) & _M
        i += 1
    h = ((h ^ (h >> 33)) * _P2) & _M
    h = ((h ^ (h >> 29)) * _P3) & _M
    return h ^ (h >> 32)


# ------------------------------------------------------------ the layout

MAGIC = b"\x89LEXORAN"
U8, U32, U64, F64, U16, I64 = 1, 2, 3, 4, 5, 6
ELEMENT = {U8: "B", U32: "I", U64: "Q", F64: "d", U16: "H", I64: "q"}
MEMBER = {1: "d", 2: "I", 3: "Q", 4: "d"}
NONE = 0xFFFFFFFF  # no profile, no code table
SECTION_TYPES = {
    "vocabulary.ends": U64, "vocabulary.bytes": U8, "dl": U32,
    "tf.terms": U32, "tf.sizes": U64, "tf.profiles": U32, "tf.ends": U64, "tf.checksums": U64, "tf.docs": U32,
    "tf.tables": U32, "tf.values": F64, "tf.codes": U16, "tf.table_ends": U64, "tf.table_values": F64,
    "tf.profile_sizes": U64, "tf.profile_fills": F64, "tf.profile_ends": U64, "tf.profile_docs": U32,
    "tf.profile_values": F64, "field_dl.ends": U64, "field_dl.values": U32,
}
PART_TYPES = {"terms": U32, "values": F64, "ends": U64, "entries": U32, "counts": U32}
TABLE = ["terms", "values"]
ROWS = ["ends", "entries"]
DERIVED_ROWS = ["counts", "places"]  # freq kept as each posting's place in its row
TF_PARTS = ["terms", "sizes", "profiles", "ends", "checksums", "docs", "tables", "values", "codes", "table_ends",
            "table_values", "profile_sizes", "profile_fills", "profile_ends", "profile_docs", "profile_values"]


def lazily_checked(sec):
    """Sections a mapped object checks part by part when first used rather than at open."""
    return sec in ("tf.docs", "tf.values", "tf.codes", "tf.checksums", "freq.places") or bool(
        re.fullmatch(r"(field_)?freq(\.\d+)?\.(ends|entries)", sec))


def expected_layout(name, fields=0, derived=False):
    """(member names, section names) a file of the class holds; `derived`: freq kept as places."""
    members = {"doc_n", "avgdl"} | {a for a in OWN_ATTRS[name] if a not in ("optk_set", "field_dl", "total_df",
                                                                           "field_freq")}
    sections = {"vocabulary.ends", "vocabulary.bytes", "dl"} | {f"tf.{p}" for p in TF_PARTS}
    sections |= {f"{t}.{p}" for t in ("df", "idf") for p in TABLE}
    if derived:
        members.add("freq.rows")
        sections |= {f"freq.{p}" for p in DERIVED_ROWS}
    else:
        sections |= {f"freq.{p}" for p in ROWS}
    if name == "BM25T":
        sections |= {f"optk_set.{p}" for p in TABLE}
    if name == "BM25F":
        members |= {"field_freq.count", "field_df.count"}
        sections |= {"field_dl.ends", "field_dl.values"} | {f"total_df.{p}" for p in TABLE}
        for f in range(fields):
            sections |= {f"field_freq.{f}.{p}" for p in ROWS} | {f"field_df.{f}.{p}" for p in TABLE}
    return members, sections


def section_type(sec, found=None):
    if sec == "freq.places":  # one or two bytes a place, as the longest row needs
        return found if found in (U8, U16) else U8
    return SECTION_TYPES.get(sec, PART_TYPES.get(sec.rsplit(".", 1)[-1]))


class Index:
    """An index file taken apart as documented; edits happen in place on `raw`."""

    def __init__(self, raw):
        self.raw = bytearray(raw)
        self.magic, self.version, self.header_len, self.file_len = struct.unpack_from("<8sIIQ", raw, 0)
        pos = 24
        (n,) = struct.unpack_from("<I", raw, pos)
        self.class_name = bytes(raw[pos + 4:pos + 4 + n]).decode("ascii")
        self.class_pos = pos
        pos += 4 + n
        self.member_count_pos = pos
        (count,) = struct.unpack_from("<I", raw, pos)
        pos += 4
        self.members = {}  # name -> (entry, kind, count, elements)
        for _ in range(count):
            (n,) = struct.unpack_from("<H", raw, pos)
            member = bytes(raw[pos + 2:pos + 2 + n]).decode("ascii")
            kind, elems = struct.unpack_from("<BI", raw, pos + 2 + n)
            self.members[member] = (pos, kind, elems, pos + 7 + n)
            pos += 7 + n + elems * struct.calcsize(MEMBER[kind])
        self.section_count_pos = pos
        (count,) = struct.unpack_from("<I", raw, pos)
        pos += 4
        self.sections = {}  # name -> (entry, type, offset, count, checksum)
        for _ in range(count):
            (n,) = struct.unpack_from("<H", raw, pos)
            sec = bytes(raw[pos + 2:pos + 2 + n]).decode("ascii")
            self.sections[sec] = (pos, *struct.unpack_from("<BQQQ", raw, pos + 2 + n))
            pos += 27 + n
        self.table_end = pos

    # -- reading

    def span(self, sec):
        _, typ, offset, count, _ = self.sections[sec]
        return offset, count * struct.calcsize(ELEMENT[typ])

    def array(self, sec):
        _, typ, offset, count, _ = self.sections[sec]
        return list(struct.unpack_from(f"<{count}{ELEMENT[typ]}", self.raw, offset))

    def member(self, name):
        _, kind, count, at = self.members[name]
        values = list(struct.unpack_from(f"<{count}{MEMBER[kind]}", self.raw, at))
        return values if kind == 4 else values[0]

    # -- editing (checksums follow unless told otherwise)

    def field_pos(self, sec, field):
        entry = self.sections[sec][0]
        return entry + 2 + len(sec) + {"type": 0, "offset": 1, "count": 9, "checksum": 17}[field]

    def set_entry(self, sec, field, value):
        struct.pack_into("<B" if field == "type" else "<Q", self.raw, self.field_pos(sec, field), value)
        self.__init__(self.raw)
        if field != "checksum":
            self.resum(sec)

    def resum(self, sec):
        offset, size = self.span(sec)
        struct.pack_into("<Q", self.raw, self.field_pos(sec, "checksum"), xxh64(self.raw[offset:offset + size]))

    def set_array(self, sec, values):
        _, typ, offset, count, _ = self.sections[sec]
        assert len(values) == count
        struct.pack_into(f"<{count}{ELEMENT[typ]}", self.raw, offset, *values)
        self.resum(sec)
        if sec in ("tf.docs", "tf.values", "tf.codes"):
            self.set_array("tf.checksums", vector_checksums(self))

    def drop_last(self, sec):
        """One element fewer: its bytes become padding, zero as padding is."""
        offset, size = self.span(sec)
        width = struct.calcsize(ELEMENT[self.sections[sec][1]])
        self.raw[offset + size - width:offset + size] = bytes(width)
        self.set_entry(sec, "count", self.sections[sec][3] - 1)

    def set_member(self, name, value):
        _, kind, count, at = self.members[name]
        struct.pack_into(f"<{count}{MEMBER[kind]}", self.raw, at, *(value if kind == 4 else [value]))

    def list_twice(self, name, values):
        """A second entry for member or section `name`, after the first, holding `values` (for a
        section, after the last section). Offsets, lengths and checksums are made right again."""
        raw = self.raw
        if name in self.members:
            entry_pos, kind, count, at = self.members[name]
            entry = bytes(raw[entry_pos:at]) + struct.pack(f"<{count}{MEMBER[kind]}", *values)
            count_pos, insert, data = self.member_count_pos, self.section_count_pos, b""
        else:
            entry_pos, typ, _, count, _ = self.sections[name]
            data = struct.pack(f"<{count}{ELEMENT[typ]}", *values)
            entry = bytes(raw[entry_pos:entry_pos + 3 + len(name)]) + bytes(24)
            count_pos, insert = self.section_count_pos, self.table_end
        shift = -(-len(entry) // 64) * 64  # keeps every section aligned
        for sec in self.sections:
            struct.pack_into("<Q", raw, self.field_pos(sec, "offset"), self.sections[sec][2] + shift)
        struct.pack_into("<I", raw, count_pos, struct.unpack_from("<I", raw, count_pos)[0] + 1)
        end = len(raw) + shift
        tail = b""
        if name in self.sections:
            offset = -(-end // 64) * 64
            entry = entry[:-24] + struct.pack("<QQQ", offset, count, xxh64(data))
            tail = bytes(offset - end) + data
        header = raw[:insert] + entry + raw[insert:self.header_len]
        raw = bytearray(header + bytes(self.header_len + shift - len(header)) + raw[self.header_len:] + tail)
        struct.pack_into("<IQ", raw, 12, len(header), len(raw))
        self.__init__(raw)

    def rename(self, pos, old, new):
        assert len(old) == len(new) and self.raw[pos:pos + len(old)] == old
        self.raw[pos:pos + len(old)] = new

    def sealed(self):
        """The bytes with the header checksum made right for the header as it now stands."""
        end = self.header_len - 8
        struct.pack_into("<Q", self.raw, end, xxh64(self.raw[:end]))
        return bytes(self.raw)


def vector_parts(ix):
    """Per weight vector: (docs run, weights run, their section), as documented."""
    ends = ix.array("tf.ends")
    cursor = {"tf.values": 0, "tf.codes": 0}
    out = []
    for (a, b), table in zip(zip([0] + ends, ends), ix.array("tf.tables")):
        sec = "tf.values" if table == NONE else "tf.codes"
        out.append(((a, b), (cursor[sec], cursor[sec] + b - a), sec))
        cursor[sec] += b - a
    return out


def vector_checksums(ix):
    def part(sec, a, b):
        offset, _ = ix.span(sec)
        size = struct.calcsize(ELEMENT[ix.sections[sec][1]])
        return bytes(ix.raw[offset + a * size:offset + b * size])
    return [xxh64(part("tf.docs", *docs) + part(sec, *weights)) for docs, weights, sec in vector_parts(ix)]


def terms_of(ix):
    ends, data = ix.array("vocabulary.ends"), bytes(ix.array("vocabulary.bytes"))
    return [data[a:b] for a, b in zip([0] + ends, ends)]


def decode(ix, name):
    """The object's attributes as the file describes them."""
    words = [t.decode() for t in terms_of(ix)]

    def table(t):
        return {words[i]: v for i, v in zip(ix.array(f"{t}.terms"), ix.array(f"{t}.values"))}

    def runs(ends):
        return list(zip([0] + ends, ends))

    def rows(r):
        if f"{r}.places" in ix.sections:
            return derived_rows(r)
        entries = ix.array(f"{r}.entries")
        return [{words[entries[2 * j]]: entries[2 * j + 1] for j in range(a, b)} for a, b in runs(ix.array(f"{r}.ends"))]

    def derived_rows(r):
        # Each tf column's postings, in column order, with the count of their code and their place.
        counts, places, codes = ix.array(f"{r}.counts"), ix.array(f"{r}.places"), ix.array("tf.codes")
        docs, ends = ix.array("tf.docs"), ix.array("tf.ends")
        assert len(places) == len(docs) == len(codes), "a place for every posting"
        out = [{} for _ in range(ix.member(f"{r}.rows"))]
        placed = [[] for _ in out]
        for term, (a, b) in zip(ix.array("tf.terms"), runs(ends)):
            for i in range(a, b):
                placed[docs[i]].append((places[i], words[term], counts[codes[i]]))
        for row, entries in zip(out, placed):
            assert sorted(p for p, _, _ in entries) == list(range(len(entries))), "places fill each row"
            row.update((word, count) for _, word, count in sorted(entries))
        return out

    def listed(prefix):
        docs, values = ix.array(f"tf.{prefix}docs"), ix.array(f"tf.{prefix}values")
        return [dict(zip(docs[a:b], values[a:b])) for a, b in runs(ix.array(f"tf.{prefix}ends"))]

    fills = ix.array("tf.profile_fills")
    profiles = listed("profile_")
    tables = [ix.array("tf.table_values")[a:b] for a, b in runs(ix.array("tf.table_ends"))]
    docs, values, codes = ix.array("tf.docs"), ix.array("tf.values"), ix.array("tf.codes")
    tf = {}
    vectors = zip(ix.array("tf.terms"), ix.array("tf.sizes"), ix.array("tf.profiles"), ix.array("tf.tables"),
                  vector_parts(ix))
    for term, size, prof, coded, ((a, b), (c, e), _) in vectors:
        weights = values[c:e] if coded == NONE else [tables[coded][code] for code in codes[c:e]]
        own = dict(zip(docs[a:b], weights))
        base = profiles[prof] if prof != NONE else {}
        fill = fills[prof] if prof != NONE else 0.0
        tf[words[term]] = [own.get(d, base.get(d, fill)) for d in range(size)]

    out = {"doc_n": ix.member("doc_n"), "avgdl": ix.member("avgdl"), "dl": ix.array("dl"), "df": table("df"),
           "idf": table("idf"), "tf": tf, "freq": rows("freq")}
    for attr in OWN_ATTRS[name]:
        if attr in ix.members:
            out[attr] = ix.member(attr)
    if name == "BM25T":
        out["optk_set"] = table("optk_set")
    if name == "BM25F":
        values = ix.array("field_dl.values")
        out["field_dl"] = [values[a:b] for a, b in runs(ix.array("field_dl.ends"))]
        out["field_freq"] = [rows(f"field_freq.{f}") for f in range(len(out["field_dl"]))]
        out["total_df"] = table("total_df")
        out["field_df"] = [table(f"field_df.{f}") for f in range(len(out["field_dl"]))]
    return out
