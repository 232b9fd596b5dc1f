#pragma once
// The words of a text, exactly as re.findall(r"\w+", text.lower()) (or of the text itself) finds
// them on the interpreter that built the tables: lower-casing first (full mappings, Greek final
// sigma by context), then maximal runs of \w code points, handed out as UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/TextView.hpp"
#include "core/text/UnicodeTables.hpp"

namespace lexoran::core {

namespace word_scanner {

namespace tables = unicode_tables;

inline const tables::Record& record_of(char32_t cp) noexcept {
    const unsigned block = tables::kBlockOf[cp >> tables::kShift];
    return tables::kRecords[tables::kRecordOf[(block << tables::kShift) | (cp & ((1u << tables::kShift) - 1))]];
}

// Code units above 0x10FFFF cannot be in a str; read them as a non-word to stay in the tables.
inline std::uint8_t flags_of(char32_t cp) noexcept { return cp < 0x110000 ? record_of(cp).flags : 0; }

inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                               static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                               static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

// str.lower()'s rule for U+03A3 at `i`: final (U+03C2) when a cased code point precedes it and
// none follows, case-ignorable code points skipped on both sides. Like CPython it looks past word
// boundaries, over the whole text.
template <class Unit>
bool is_final_sigma(const Unit* text, std::size_t length, std::size_t i) noexcept {
    std::size_t j = i;
    std::uint8_t before = 0;
    while (j > 0) {
        before = flags_of(text[--j]);
        if (!(before & tables::kCaseIgnorable)) break;
        before = 0;
    }
    if (!(before & tables::kCased)) return false;
    for (j = i + 1; j < length; ++j) {
        const std::uint8_t after = flags_of(text[j]);
        if (!(after & tables::kCaseIgnorable)) return !(after & tables::kCased);
    }
    return true;
}

// The words of an all-ASCII Latin-1 text: lower-casing keeps every character one ASCII byte.
template <class Sink>
void scan_ascii(const unsigned char* text, std::size_t length, bool lowercase, std::string& word, Sink& sink) {
    std::size_t i = 0;
    while (i < length) {
        while (i < length && !tables::kAsciiWord[text[i]]) ++i;
        const std::size_t start = i;
        while (i < length && tables::kAsciiWord[text[i]]) ++i;
        if (start == i) break;
        if (!lowercase) {
            sink(std::string_view(reinterpret_cast<const char*>(text + start), i - start), i - start);
            continue;
        }
        word.resize(i - start);
        for (std::size_t k = start; k < i; ++k) word[k - start] = static_cast<char>(tables::kAsciiLower[text[k]]);
        sink(std::string_view(word), i - start);
    }
}

template <class Unit, class Sink>
void scan_units(const Unit* text, std::size_t length, bool lowercase, std::string& word, Sink& sink) {
    std::size_t code_points = 0;
    word.clear();
    const auto flush = [&] {
        if (code_points == 0) return;
        sink(std::string_view(word), code_points);
        word.clear();
        code_points = 0;
    };
    const auto take = [&](bool is_word, char32_t cp) {
        if (!is_word) return flush();
        append_utf8(word, cp);
        ++code_points;
    };
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t cp = text[i];
        if (cp < 0x80) {
            const char32_t mapped = lowercase ? tables::kAsciiLower[cp] : cp;
            if (tables::kAsciiWord[mapped]) {
                word.push_back(static_cast<char>(mapped));
                ++code_points;
            } else {
                flush();
            }
            continue;
        }
        if (cp >= 0x110000) {
            flush();
            continue;
        }
        const tables::Record& record = record_of(cp);
        if (!lowercase) {
            take(record.flags & tables::kWord, cp);
        } else if (cp == 0x3A3) {
            take(true, is_final_sigma(text, length, i) ? 0x3C2 : 0x3C3);
        } else if (record.flags & tables::kExpands) {
            const tables::Expansion& expansion = tables::kExpansions[record.value];
            for (std::size_t k = 0; k < expansion.length; ++k) {
                const char32_t mapped = expansion.code_points[k];
                take(flags_of(mapped) & tables::kWord, mapped);
            }
        } else {
            take(record.flags & tables::kLowerWord, static_cast<char32_t>(static_cast<std::int32_t>(cp) + record.value));
        }
    }
    flush();
}

}  // namespace word_scanner

// Calls sink(std::string_view utf8, std::size_t code_points) for every word of `text`, in order.
// `word` is scratch space, kept by the caller so that its capacity carries over between texts.
template <class Sink>
void scan_words(const TextView& text, bool lowercase, std::string& word, Sink&& sink) {
    switch (text.kind) {
        case 1: {
            const auto* units = static_cast<const unsigned char*>(text.data);
            if (text.ascii) return word_scanner::scan_ascii(units, text.length, lowercase, word, sink);
            return word_scanner::scan_units(units, text.length, lowercase, word, sink);
        }
        case 2:
            return word_scanner::scan_units(static_cast<const char16_t*>(text.data), text.length, lowercase, word, sink);
        default:
            return word_scanner::scan_units(static_cast<const char32_t*>(text.data), text.length, lowercase, word, sink);
    }
}

// The Unicode version whose tables the scanner follows (the building interpreter's unidata_version).
inline constexpr std::string_view unicode_version() noexcept { return unicode_tables::kUnicodeVersion; }

}  // namespace lexoran::core
