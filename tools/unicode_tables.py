"""Writes the tokenizer's Unicode tables as a C++ header, derived from this interpreter's own
behaviour (re's \\w, str.lower(), the final-sigma rule), so that the native scanner splits and
lower-cases exactly as `re.findall(r"\\w+", text.lower())` does on the interpreter that built it.

Usage: python unicode_tables.py OUTPUT.hpp

Every code point gets a record: its flags and its lower-case mapping (a delta for a single code
point, an index into the expansions for longer mappings). Records are shared, and so are blocks of
records, through a two-stage lookup: block index by cp >> SHIFT, then the record in the block.
"""

import re
import sys
import unicodedata

MAX_CP = 0x110000
SHIFT = 7
BLOCK = 1 << SHIFT
CAPITAL_SIGMA = "\u03a3"
SMALL_SIGMA = "\u03c3"
FINAL_SIGMA = "\u03c2"

# Record flags; the C++ side names the same bits.
WORD = 1  # the code point itself is \w
LOWER_WORD = 2  # its lower-case form is one code point, and that is \w
CASED = 4  # Unicode's Cased: lower, upper or title case
CASE_IGNORABLE = 8  # skipped when the final-sigma rule looks for a cased neighbour
EXPANDS = 16  # lower-cases to several code points: value indexes the expansions

WORD_PATTERN = re.compile(r"\w")


def is_word(ch: str) -> bool:
    return WORD_PATTERN.fullmatch(ch) is not None


def sigma_probes(ch: str) -> tuple[bool, bool | None]:
    """(case-ignorable, cased or None when ignorable) as str.lower() treats ch next to a 'Σ'.

    Read twice, from both sides of the sigma; the two readings must agree.
    """

    def final(text: str, at: int) -> bool:
        return text.lower()[at] == FINAL_SIGMA

    # Sigma after ch: final when, skipping case-ignorables backwards, a cased letter comes first.
    either = final("A" + ch + CAPITAL_SIGMA, -1)  # ignorable or cased
    cased_only = final(ch + CAPITAL_SIGMA, -1)  # cased and not ignorable
    if cased_only:
        before = (False, True)
    elif either:
        before = (True, None)
    else:
        before = (False, False)
    # Sigma before ch ("a" then the sigma at index 1): final unless a cased letter follows.
    no_cased_after = final("A" + CAPITAL_SIGMA + ch, 1)  # ignorable or not cased
    uncased_stop = final("A" + CAPITAL_SIGMA + ch + "A", 1)  # neither ignorable nor cased
    if uncased_stop:
        after = (False, False)
    elif no_cased_after:
        after = (True, None)
    else:
        after = (False, True)
    if before != after:
        sys.exit(f"unicode_tables.py: the final-sigma probes disagree on U+{ord(ch):04X}: {before} != {after}")
    return before


def code_point_record(cp: int, expansions: list[tuple[int, ...]], expansion_index: dict) -> tuple[int, int]:
    ch = chr(cp)
    flags = 0
    if is_word(ch):
        flags |= WORD
    cased = ch.islower() or ch.isupper() or unicodedata.category(ch) == "Lt"
    ignorable, probed_cased = sigma_probes(ch)
    if probed_cased is not None and probed_cased != cased:
        sys.exit(f"unicode_tables.py: U+{cp:04X} is cased={cased} by its properties, {probed_cased} by str.lower()")
    if cased:
        flags |= CASED
    if ignorable:
        flags |= CASE_IGNORABLE
    lower = ch.lower()
    if not 1 <= len(lower) <= 3:
        sys.exit(f"unicode_tables.py: U+{cp:04X} lower-cases to {len(lower)} code points")
    if len(lower) == 1:
        if is_word(lower):
            flags |= LOWER_WORD
        return flags, ord(lower) - cp
    mapped = tuple(ord(c) for c in lower)
    if mapped not in expansion_index:
        expansion_index[mapped] = len(expansions)
        expansions.append(mapped)
    return flags | EXPANDS, expansion_index[mapped]


def build():
    records: list[tuple[int, int]] = []
    record_index: dict[tuple[int, int], int] = {}
    expansions: list[tuple[int, ...]] = []
    expansion_index: dict[tuple[int, ...], int] = {}
    per_cp = []
    for cp in range(MAX_CP):
        record = code_point_record(cp, expansions, expansion_index)
        if record not in record_index:
            record_index[record] = len(records)
            records.append(record)
        per_cp.append(record_index[record])
    blocks: list[tuple[int, ...]] = []
    block_index: dict[tuple[int, ...], int] = {}
    stage1 = []
    for start in range(0, MAX_CP, BLOCK):
        block = tuple(per_cp[start : start + BLOCK])
        if block not in block_index:
            block_index[block] = len(blocks)
            blocks.append(block)
        stage1.append(block_index[block])
    return records, expansions, stage1, blocks


def check_ascii(records, stage1, blocks):
    """The scanner's ASCII path assumes ASCII lower-cases to one ASCII code point."""
    for cp in range(128):
        flags, value = records[blocks[stage1[cp >> SHIFT]][cp & (BLOCK - 1)]]
        if flags & EXPANDS or not 0 <= cp + value < 128:
            sys.exit(f"unicode_tables.py: ASCII U+{cp:04X} does not lower-case to one ASCII code point")


def rows(values, per_line=24):
    values = list(values)
    return "\n".join("    " + ", ".join(values[i : i + per_line]) + "," for i in range(0, len(values), per_line))


def render(records, expansions, stage1, blocks) -> str:
    if len(records) > 0xFFFF or len(blocks) > 0xFFFF:
        sys.exit("unicode_tables.py: tables outgrew 16-bit indices")
    ascii_word = [1 if is_word(chr(cp)) else 0 for cp in range(128)]
    ascii_lower = [ord(chr(cp).lower()) for cp in range(128)]
    out = []
    out.append("// Generated by tools/unicode_tables.py from the building interpreter; do not edit.")
    out.append("#pragma once")
    out.append("#include <cstdint>")
    out.append("")
    out.append("namespace lexoran::core::unicode_tables {")
    out.append("")
    out.append(f'inline constexpr const char* kUnicodeVersion = "{unicodedata.unidata_version}";')
    out.append(f"inline constexpr unsigned kShift = {SHIFT};")
    out.append(
        f"inline constexpr std::uint8_t kWord = {WORD}, kLowerWord = {LOWER_WORD}, kCased = {CASED}, "
        f"kCaseIgnorable = {CASE_IGNORABLE}, kExpands = {EXPANDS};"
    )
    out.append("")
    out.append("struct Record {")
    out.append("    std::uint8_t flags;")
    out.append("    std::int32_t value;  // lower-case delta, or the expansion's index when kExpands")
    out.append("};")
    out.append("")
    out.append("struct Expansion {")
    out.append("    std::uint8_t length;")
    out.append("    char32_t code_points[3];")
    out.append("};")
    out.append("")
    out.append("// ASCII: 1 where the character is \\w, and its lower-case form.")
    out.append("inline constexpr std::uint8_t kAsciiWord[128] = {")
    out.append(rows((str(v) for v in ascii_word), 32))
    out.append("};")
    out.append("inline constexpr std::uint8_t kAsciiLower[128] = {")
    out.append(rows((str(v) for v in ascii_lower), 32))
    out.append("};")
    out.append("")
    out.append(f"inline constexpr Record kRecords[{len(records)}] = {{")
    out.append(rows((f"{{{f}, {v}}}" for f, v in records), 8))
    out.append("};")
    out.append("")
    out.append(f"inline constexpr Expansion kExpansions[{max(1, len(expansions))}] = {{")
    if expansions:
        out.append(
            rows(
                (f"{{{len(e)}, {{{', '.join(f'0x{c:X}' for c in e + (0,) * (3 - len(e)))}}}}}" for e in expansions),
                4,
            )
        )
    else:
        out.append("    {0, {0, 0, 0}},")
    out.append("};")
    out.append("")
    out.append(f"inline constexpr std::uint16_t kBlockOf[{len(stage1)}] = {{")
    out.append(rows(str(v) for v in stage1))
    out.append("};")
    out.append("")
    record_type = "std::uint8_t" if len(records) <= 0x100 else "std::uint16_t"
    out.append(f"inline constexpr {record_type} kRecordOf[{len(blocks) * BLOCK}] = {{")
    out.append(rows((str(v) for block in blocks for v in block), 32))
    out.append("};")
    out.append("")
    out.append("}  // namespace lexoran::core::unicode_tables")
    out.append("")
    return "\n".join(out)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: unicode_tables.py OUTPUT.hpp")
    records, expansions, stage1, blocks = build()
    check_ascii(records, stage1, blocks)
    text = render(records, expansions, stage1, blocks)
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as out:
        out.write(text)


if __name__ == "__main__":
    main()
