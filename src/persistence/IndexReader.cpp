/*
 * Turns the bytes of an index file into model members. The constructor checks the header and
 * builds the member and section tables; later calls find entries there by name, so nothing can be
 * read before it has succeeded. read() takes a list of keys, value() picks a reader for each by
 * its kind, and the section readers go through section_bytes(), which compares types and
 * checksums. Term-keyed members share one vocabulary, read on first need and handed over at the
 * end. A non-null keeper means the bytes are mapped: large arrays may then stay views that hold
 * the keeper, with their checks put off to first use.
 */
#include "persistence/IndexReader.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/util/Checksum.hpp"
#include "model/Errors.hpp"
#include "model/Messages.hpp"

namespace lexoran::persistence::index_file {

namespace {

// Never returns, which lets functions that give back a value end in a call to it without a return
// statement.
[[noreturn]] void fail(const std::string& message) {
    throw model::FileError(model::FileKind::index_file, model::FileError::Part::whole, "", message);
}
// Keeps the section's name apart from the message, so the error itself carries which section is at
// fault.
[[noreturn]] void fail_section(const std::string& name, const std::string& message) {
    throw model::FileError(model::FileKind::index_file, model::FileError::Part::section, name, message);
}

// Writes all sixteen digits, leading zeros included, so two sums in one message line up: 255
// becomes 0x00000000000000ff.
std::string hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return text;
}

// Reads the header's fields in order, never past `end`.
class Cursor {
public:
    // `at` must not be past the end of `bytes`, because need() subtracts it from the size.
    Cursor(std::span<const std::byte> bytes, std::size_t at) : bytes_(bytes), at_(at) {}
    template <class T>
    T get(const char* what) {
        need(sizeof(T), what);
        T value;
        // Header fields follow one another without padding and may start at any address, so the
        // value is copied out rather than read through a typed pointer.
        std::memcpy(&value, bytes_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    // Names are printable ASCII in every file lexoran writes; other bytes (and the backslash) are
    // kept escaped, so that a damaged name reads whole in a message and never equals a real one.
    std::string name(std::size_t length, const char* what) {
        // Checked before the loop, so a damaged length fails here instead of reading past the
        // header or growing the text.
        need(length, what);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            const auto byte = static_cast<unsigned char>(bytes_[at_ + i]);
            if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
                text += static_cast<char>(byte);
            } else {
                // A newline (0x0A) becomes the four characters \x0a and a backslash becomes \x5c,
                // so an escaped byte can't be confused with the same characters written out in a
                // name.
                text += "\\x";
                text += kDigits[byte >> 4];
                text += kDigits[byte & 0xF];
            }
        }
        at_ += length;
        return text;
    }
    void skip(std::uint64_t length, const char* what) {
        need(length, what);
        at_ += length;
    }
    std::size_t at() const noexcept { return at_; }

private:
    void need(std::uint64_t length, const char* what) const {
        // Compares with what is left instead of adding to at_, since a huge length could wrap the
        // sum round to a small number. at_ never passes the size, so the subtraction can't wrap
        // either.
        if (length > bytes_.size() - at_)
            fail(std::string("the header ends inside ") + what + " (header length " + std::to_string(bytes_.size()) +
                 " bytes)");
    }
    std::span<const std::byte> bytes_;
    std::size_t at_;
};

// Magic bytes, version, header length and file length: 24 bytes, the part whose layout doesn't
// depend on any count or name.
constexpr std::size_t kFixedHeader = 8 + 4 + 4 + 8;

std::string hex_byte(std::byte value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(value);
    return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
}

// The first name that some entry repeats, or null.
template <class Entry>
const std::string* repeated_name(const std::vector<Entry>& entries) {
    // Sorts pointers, so no name is copied and the entries stay in file order; members and
    // sections are found by that order's indexes and offsets.
    std::vector<const std::string*> names;
    names.reserve(entries.size());
    for (const Entry& entry : entries) names.push_back(&entry.name);
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    // Equal names are neighbours once sorted, so comparing each with the next finds any repeat
    // without comparing every pair.
    const auto twice = std::adjacent_find(names.begin(), names.end(),
                                          [](const std::string* a, const std::string* b) { return *a == *b; });
    return twice == names.end() ? nullptr : *twice;
}

}  // namespace

// Checks from the outside in: size, magic, version, header length, header checksum, file length,
// then the entries. Each step relies on the ones before it, so changing the order could read
// fields out of bounds or report damage under the wrong name. The contents of sections aren't read
// here.
Reader::Reader(std::span<const std::byte> file) : file_(file) {
    // Asks for 36 bytes, enough for the fixed fields to be read. A file of 36 to 43 bytes gets
    // past this, but fails at the header length, which must be at least 44 and no more than the
    // file's size.
    if (file.size() < kFixedHeader + 4 + 8) {
        // With eight bytes or more the magic can be compared, so a short file of another format is
        // told as such and not as a truncated index.
        if (file.size() >= 8 && std::memcmp(file.data(), kMagic, 8) != 0) fail("not a lexoran index file (wrong magic bytes)");
        fail("truncated: " + std::to_string(file.size()) + " bytes, fewer than any header");
    }
    if (std::memcmp(file.data(), kMagic, 8) != 0) {
        std::uint64_t found;
        std::memcpy(&found, file.data(), 8);
        std::uint64_t expected;
        std::memcpy(&expected, kMagic, 8);
        // The swap puts the file's first byte at the front of the printed number on a
        // little-endian machine, so the text reads in file order and starts with 0x89 for the
        // expected magic.
        fail("not a lexoran index file (magic bytes " + hex(__builtin_bswap64(found)) + ", expected " +
             hex(__builtin_bswap64(expected)) + ")");
    }
    Cursor fixed(file, 8);
    const auto version = fixed.get<std::uint32_t>("the version");
    // Comes before the lengths and the checksum, so that a file of a newer format is reported as
    // newer rather than as damaged.
    if (version > kVersion)
        fail("format version " + std::to_string(version) + " is newer than this version of lexoran reads (" +
             std::to_string(kVersion) + ")");
    if (version == 0) fail("format version 0 is not a version");
    const auto header_length = fixed.get<std::uint32_t>("the header length");
    const auto file_length = fixed.get<std::uint64_t>("the file length");
    // The least header is 24 bytes of fixed fields, three 4-byte fields (class name length, member
    // count, section count) and the 8-byte checksum: 44. The upper bound must hold before the
    // header is cut from the file.
    if (header_length < kFixedHeader + 4 + 4 + 4 + 8 || header_length > file.size())
        fail("header length " + std::to_string(header_length) + " does not fit the file (" + std::to_string(file.size()) +
             " bytes)");
    const std::span<const std::byte> header = file.first(header_length);
    std::uint64_t stored_sum;
    std::memcpy(&stored_sum, header.data() + header_length - 8, 8);
    // The sum covers everything in the header but its own last eight bytes, the magic and the
    // lengths included.
    const std::uint64_t sum = core::Checksum::of(header.first(header_length - 8));
    if (sum != stored_sum) fail("header checksum " + hex(stored_sum) + " expected, found " + hex(sum));
    // After the checksum, so a mismatch here speaks of the file's real size and not of a damaged
    // length field.
    if (file_length != file.size())
        fail(std::string(file.size() < file_length ? "truncated: " : "too long: ") + "the header says " +
             std::to_string(file_length) + " bytes, the file has " + std::to_string(file.size()));

    // The span leaves out the checksum, so no entry can run into it, but still starts at the
    // file's first byte, so cursor positions are also file offsets.
    Cursor cursor(header.first(header_length - 8), kFixedHeader);
    // The inner call runs first and moves the cursor past the length, so name() starts at the
    // first character. Later names are read the same way.
    class_name_ = cursor.name(cursor.get<std::uint32_t>("the class name"), "the class name");
    const auto member_count = cursor.get<std::uint32_t>("the member count");
    // No space is reserved from the count: a damaged, huge count just runs into the end of the
    // header and fails there.
    for (std::uint32_t i = 0; i < member_count; ++i) {
        Member m;
        m.name = cursor.name(cursor.get<std::uint16_t>("a member name"), "a member name");
        const auto kind = cursor.get<std::uint8_t>("a member kind");
        // Checked before the cast, so that a Member never holds a value outside the enumeration.
        if (kind < 1 || kind > 4) fail("member '" + m.name + "' has unknown kind " + std::to_string(kind));
        m.kind = static_cast<MemberKind>(kind);
        m.count = cursor.get<std::uint32_t>("a member count");
        // Only a list may hold any number of values, none included; the single-value readers copy
        // one value without looking at the count.
        if (m.kind != MemberKind::f64_list && m.count != 1)
            fail("member '" + m.name + "' holds " + std::to_string(m.count) + " values, expected 1");
        // The values stay in the header; f64(), integer() and f64_list() copy them from this
        // offset when asked.
        m.offset = cursor.at();
        // The product is taken in 64 bits, since a 32-bit count times 8 wouldn't fit in 32. A list
        // of three doubles skips 24 bytes. The skip also proves that the values lie inside the
        // header, which the later copies depend on.
        cursor.skip(std::uint64_t{m.count} * (m.kind == MemberKind::u32 ? 4 : 8), "a member's values");
        members_.push_back(std::move(m));
    }
    const auto section_count = cursor.get<std::uint32_t>("the section count");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    for (std::uint32_t i = 0; i < section_count; ++i) {
        Section s;
        s.name = cursor.name(cursor.get<std::uint16_t>("a section name"), "a section name");
        const auto type = cursor.get<std::uint8_t>("a section type");
        // element_size() gives 8 for any type it doesn't name, so an unknown type has to be
        // stopped before its width is asked for.
        if (type < 1 || type > kLastElementType) fail_section(s.name, "unknown element type " + std::to_string(type));
        s.type = static_cast<ElementType>(type);
        s.offset = cursor.get<std::uint64_t>("a section offset");
        s.count = cursor.get<std::uint64_t>("a section length");
        s.checksum = cursor.get<std::uint64_t>("a section checksum");
        const std::uint64_t width = element_size(s.type);
        // Offsets are multiples of 64 and elements are at most 8 bytes wide, so a section is
        // aligned for its type whenever the file's first byte is; array() views the bytes in
        // place.
        if (s.offset % kAlignment != 0) fail_section(s.name, "offset " + std::to_string(s.offset) + " is not aligned");
        // Dividing the room left avoids a product that could overflow, and testing the offset
        // first keeps the subtraction from wrapping. In a file of 1000 bytes, a section of 8-byte
        // elements at 960 has 40 bytes left and may hold at most 5.
        if (s.offset < header_length || s.offset > file.size() || s.count > (file.size() - s.offset) / width)
            fail_section(s.name, std::to_string(s.count) + " elements from byte " + std::to_string(s.offset) +
                                     " do not fit the file (" + std::to_string(file.size()) + " bytes)");
        extents.emplace_back(s.offset, s.offset + s.count * width);
        sections_.push_back(std::move(s));
    }
    // The entries must end exactly where the checksum begins; bytes left over mean that the counts
    // and the header length disagree.
    if (cursor.at() != header_length - 8) fail("the header has " + std::to_string(header_length - 8 - cursor.at()) + " bytes left over");
    // A name listed twice would leave which entry counts to the reader.
    if (const std::string* twice = repeated_name(members_)) fail("member '" + *twice + "' is listed twice");
    if (const std::string* twice = repeated_name(sections_)) fail_section(*twice, "listed twice in the section table");
    // Once sorted by start, comparing neighbours is enough. Extents 64 to 128 and 128 to 200 pass,
    // as touching is allowed; 64 to 130 followed by 128 to 200 fails at byte 128. An empty section
    // sorts ahead of a longer one at the same offset and passes too.
    std::sort(extents.begin(), extents.end());
    for (std::size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < extents[i - 1].second) fail("sections overlap at byte " + std::to_string(extents[i].first));
    header_length_ = header_length;
    // One flag for each section, under the same index as sections_, so that table must not be
    // reordered from here on.
    verified_.assign(sections_.size(), 0);
}

// Covers the bytes that no checksum does: the gaps after the header, between sections and after
// the last one. Sections don't overlap, as the constructor made sure, so one pass in order of
// offset visits each gap once.
void Reader::check_padding() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    for (const Section& s : sections_) extents.emplace_back(s.offset, s.offset + s.count * element_size(s.type));
    // An empty extent at the end of the file lets the loop treat the bytes after the last section
    // as one more gap.
    extents.emplace_back(file_.size(), file_.size());
    std::sort(extents.begin(), extents.end());
    std::uint64_t at = header_length_;
    for (const auto& [begin, end] : extents) {
        // With a header of 100 bytes, one section from 128 to 150 and a file of 192, this looks at
        // bytes 100 to 127 and then 150 to 191.
        for (; at < begin; ++at)
            if (file_[at] != std::byte{0})
                fail("padding byte " + std::to_string(at) + " is " + hex_byte(file_[at]) + ", not zero");
        at = std::max(at, end);
    }
}

// Finds a section, insists on its element type and returns a view into the file, so the result
// lives no longer than the file's bytes. Without `verify` the checksum is neither compared nor
// marked as compared, and a later call with it still does the work.
std::span<const std::byte> Reader::section_bytes(const std::string& name, ElementType type, bool verify) {
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Section& s = sections_[i];
        if (s.name != name) continue;
        if (s.type != type) fail_section(name, std::string("element type ") + type_name(s.type) + ", expected " + type_name(type));
        const std::span<const std::byte> bytes = file_.subspan(s.offset, s.count * element_size(type));
        // Each section is summed at most once, however many times it is asked for; a failed
        // comparison throws before the flag is set.
        if (verify && !verified_[i]) {
            const std::uint64_t sum = core::Checksum::of(bytes);
            if (sum != s.checksum) fail_section(name, "checksum " + hex(s.checksum) + " expected, found " + hex(sum));
            verified_[i] = 1;
        }
        return bytes;
    }
    fail("section '" + name + "' is missing");
}

template <class T>
std::span<const T> Reader::array(const std::string& key, const SectionKind& kind, bool mapped) {
    // A mismatch here is a mistake in the calling code and not damage in the file, hence a
    // different exception from fail().
    if (element_size(kind.type) != sizeof(T)) throw std::logic_error("index section read as elements of another size");
    // The section kind decides from `mapped` whether the checksum is compared now or left to the
    // first use.
    const std::span<const std::byte> bytes = section_bytes(kind.name(key), kind.type, kind.checked_now(mapped));
    return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

// Gives the sum stored in the section table and computes nothing. Views whose checks are put off
// take it along to compare later.
std::uint64_t Reader::checksum(const std::string& name) const {
    if (const Section* s = find(name)) return s->checksum;
    fail("section '" + name + "' is missing");
}

// The constructor refuses repeated names, so the first match is the only one. Null means the
// section is absent, which rows() uses to choose between two forms.
const Reader::Section* Reader::find(const std::string& name) const noexcept {
    for (const Section& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

// The kind must match as well as the name, because the callers copy a width that follows from the
// kind they asked for.
const Reader::Member& Reader::member(const std::string& name, MemberKind kind) const {
    for (const Member& m : members_) {
        if (m.name != name) continue;
        if (m.kind != kind) fail("member '" + name + "' is " + kind_name(m.kind) + ", expected " + kind_name(kind));
        return m;
    }
    fail("member '" + name + "' is missing");
}

double Reader::f64(const std::string& name) const {
    double value;
    // Needs no bounds check, as the constructor skipped over the value inside the header, and is
    // copied because its offset may not be a multiple of 8.
    std::memcpy(&value, file_.data() + member(name, MemberKind::f64).offset, 8);
    return value;
}

// Any kind but u32 is copied as 8 bytes, so only u32 and u64 should be passed.
std::uint64_t Reader::integer(const std::string& name, MemberKind kind) const {
    const Member& m = member(name, kind);
    if (kind == MemberKind::u32) {
        std::uint32_t value;
        std::memcpy(&value, file_.data() + m.offset, 4);
        return value;
    }
    std::uint64_t value;
    std::memcpy(&value, file_.data() + m.offset, 8);
    return value;
}

std::vector<double> Reader::f64_list(const std::string& name) const {
    const Member& m = member(name, MemberKind::f64_list);
    std::vector<double> values(m.count);
    // An empty vector may give a null pointer, which memcpy must not be handed even for zero
    // bytes.
    if (m.count != 0) std::memcpy(values.data(), file_.data() + m.offset, m.count * 8);
    return values;
}

namespace {

// Ends of consecutive runs: never decreasing, the last one the length of what they cut.
void check_ends(const std::string& name, std::span<const std::uint64_t> ends, std::uint64_t total) {
    // Ends 2, 2, 5 over a total of 5 cut the runs 0 to 2, an empty one, and 2 to 5. With no ends
    // at all the total must be 0. Callers depend on this when they subtract neighbouring ends
    // without a check for wrapping.
    std::uint64_t previous = 0;
    for (const std::uint64_t end : ends) {
        if (end < previous) fail_section(name, "end " + std::to_string(end) + " follows " + std::to_string(previous));
        previous = end;
    }
    if (previous != total) fail_section(name, "ends at " + std::to_string(previous) + ", expected " + std::to_string(total));
}

void check_same_count(const std::string& name, std::size_t found, std::size_t expected) {
    if (found != expected)
        fail_section(name, std::to_string(found) + " elements, expected " + std::to_string(expected));
}

// Documents strictly ascending and below `size`.
void check_documents(const std::string& name, std::span<const std::uint32_t> docs, std::uint64_t size) {
    // Strict order also rules out duplicates. `size` is 64 bits wide because a vector may be 2**32
    // long, one more than a document number can hold.
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i] >= size)
            fail_section(name, "document " + std::to_string(docs[i]) + " is past the vector's length " + std::to_string(size));
        if (i != 0 && docs[i] <= docs[i - 1])
            fail_section(name, "document " + std::to_string(docs[i]) + " follows " + std::to_string(docs[i - 1]));
    }
}

// Term ids of a table: inside the vocabulary, strictly ascending.
void check_term_ids(const std::string& name, std::span<const std::uint32_t> ids, std::size_t terms) {
    // TermImport takes the last id as the greatest when it reserves a table, which holds only for
    // ascending ids.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] >= terms)
            fail_section(name, "term id " + std::to_string(ids[i]) + " is past the vocabulary (" + std::to_string(terms) +
                                   " terms)");
        if (i != 0 && ids[i] <= ids[i - 1])
            fail_section(name, "term id " + std::to_string(ids[i]) + " follows " + std::to_string(ids[i - 1]));
    }
}

template <class T>
std::vector<T> copy_of(std::span<const T> values) {
    // For results that must outlive the file's bytes, which the spans only view.
    return std::vector<T>(values.begin(), values.end());
}

}  // namespace

// Reads the terms on the first call and returns the same object after that. Members refer to terms
// by their position in this vocabulary, so each reader that checks term ids calls this first.
const core::Vocabulary& Reader::vocabulary() {
    if (vocabulary_read_) return vocabulary_;
    const std::string key(kVocabularyKey);
    const auto ends = array<std::uint64_t>(key, kVocabularySections[VocabularySection::ends]);
    const auto bytes = array<char>(key, kVocabularySections[VocabularySection::bytes]);
    // Must come before intern_new(), which cuts the bytes at these ends.
    check_ends(kVocabularySections[VocabularySection::ends].name(key), ends, bytes.size());
    // A result equal to the number of terms means that none repeats. A repeated term would leave
    // two file ids for one term.
    const std::size_t repeat = vocabulary_.intern_new(bytes, ends);
    if (repeat != ends.size()) fail_section(kVocabularySections[VocabularySection::bytes].name(key), "term " + std::to_string(repeat) + " repeats an earlier term");
    // Set only after every check has passed; read() also goes by this flag to decide whether there
    // is a vocabulary to hand over.
    vocabulary_read_ = true;
    return vocabulary_;
}

core::TermDoubles Reader::table(const std::string& key) {
    const core::Vocabulary& terms = vocabulary();
    const auto ids = array<std::uint32_t>(key, kTableSections[TableSection::terms]);
    const auto values = array<double>(key, kTableSections[TableSection::values]);
    check_same_count(kTableSections[TableSection::values].name(key), values.size(), ids.size());
    check_term_ids(kTableSections[TableSection::terms].name(key), ids, terms.size());
    core::TermDoubles table;
    // The table names its terms by file id, not by text; TermImport then uses these ids as they
    // are instead of interning terms again.
    table.file_ids = copy_of(ids);
    table.values = copy_of(values);
    return table;
}

// Reads rows stored as counts and places instead of written-out entries. The places section must
// exist, since the result of find() is used without a test; rows() looks for it before calling.
core::DocTermRows Reader::derived_rows(const std::string& key, const std::shared_ptr<const void>& keeper) {
    const SectionKind& places_kind = kDerivedRowsSections[DerivedRowsSection::places];
    const std::string name = places_kind.name(key);
    // The element type is the file's choice, one or two bytes for each place, so it is read from
    // the section table before the bytes are asked for.
    const ElementType type = find(name)->type;
    if (type != ElementType::u8 && type != ElementType::u16)
        fail_section(name, std::string("element type ") + type_name(type) + ", expected u8 or u16");
    // Called for its effect: read() passes the vocabulary on only if something has read it, and no
    // other line here would.
    vocabulary();  // the rows' terms are named by file id
    core::DocTermRows rows{{}, {}, core::DerivedRows(), true};
    core::DerivedRows& derived = *rows.derived;
    derived.rows = integer(key + ".rows", MemberKind::u64);
    derived.counts = copy_of(array<std::uint32_t>(key, kDerivedRowsSections[DerivedRowsSection::counts]));
    // The places are held as raw bytes whatever their type, so the width is needed to tell them
    // apart: three u16 places arrive as 6 bytes with width 2.
    derived.width = static_cast<std::uint8_t>(element_size(type));
    // Mapped places are checked with the rest of freq, on first use.
    const bool put_off = !places_kind.checked_now(keeper != nullptr);
    const std::span<const std::byte> bytes = section_bytes(name, type, !put_off);
    const std::span<const std::uint8_t> places(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (put_off) {
        derived.places = core::Stored<std::uint8_t>::view(places, keeper);
        // The sum wasn't compared above, so the stored one goes along for the later check.
        derived.put_off_checks(checksum(name));
    } else {
        derived.places = core::Stored<std::uint8_t>(copy_of(places));
        // No sum is passed on, because section_bytes() has already compared it on this path.
        derived.put_off_checks(std::nullopt);
    }
    return rows;
}

// Derived rows are taken when the caller allows them and the file has them; otherwise the entries
// are read as written out. `may_derive` is false for the rows of a list of fields.
core::DocTermRows Reader::rows(const std::string& key, const std::shared_ptr<const void>& keeper, bool may_derive) {
    if (may_derive && find(kDerivedRowsSections[DerivedRowsSection::places].name(key)) != nullptr)
        return derived_rows(key, keeper);
    const core::Vocabulary& terms = vocabulary();
    // Mapped rows are checked on first use: opening costs nothing per entry.
    const SectionKind& ends_kind = kRowsSections[RowsSection::ends];
    const SectionKind& entries_kind = kRowsSections[RowsSection::entries];
    const bool mapped = keeper != nullptr;
    const bool put_off = !entries_kind.checked_now(mapped);
    const auto ends = array<std::uint64_t>(key, ends_kind, mapped);
    const auto words = array<std::uint32_t>(key, entries_kind, mapped);
    // Each entry is two u32 words seen as one TermCount, so 6 words make 3 entries and an odd
    // count would leave half an entry.
    if (words.size() % 2 != 0) fail_section(entries_kind.name(key), "odd number of elements " + std::to_string(words.size()));
    const std::span<const core::TermCount> entries(reinterpret_cast<const core::TermCount*>(words.data()), words.size() / 2);
    if (put_off) {
        core::DocTermRows rows{{}, {}, std::nullopt, true};
        // Hands over what the checks below would need, namely both stored checksums and the
        // vocabulary's size, so they can be made later without this reader.
        rows.rows = core::DocTermMatrix::viewing_unchecked(
            ends, entries, keeper, {checksum(ends_kind.name(key)), checksum(entries_kind.name(key)), terms.size()});
        return rows;
    }
    check_ends(ends_kind.name(key), ends, entries.size());
    for (const core::TermCount& entry : entries)
        if (entry.term >= terms.size())
            fail_section(entries_kind.name(key), "term id " + std::to_string(entry.term) + " is past the vocabulary (" +
                                               std::to_string(terms.size()) + " terms)");
    core::DocTermRows rows{{}, {}, std::nullopt, true};
    // The placeholder owner holds none of the bytes being viewed, so own() has to follow before
    // the rows leave this function.
    rows.rows = core::DocTermMatrix::viewing(ends, entries, std::make_shared<int>());
    rows.rows.own();
    return rows;
}

// Rebuilds weight columns from parallel arrays: entry i of the terms, sizes, profiles, ends,
// checksums and tables sections describes column i. Counts and ends are checked first, then the
// shared tables and profiles are built, and the last loop cuts each column out of the long lists.
// The vocabulary is needed to check the ids and to name a term in an error.
core::TermColumns Reader::columns(const std::string& key, const std::shared_ptr<const void>& keeper) {
    const core::Vocabulary& terms = vocabulary();
    const auto named = [&key](ColumnSection which) { return kColumnSections[which].name(key); };
    const auto ids = array<std::uint32_t>(key, kColumnSections[ColumnSection::terms]);
    const auto sizes = array<std::uint64_t>(key, kColumnSections[ColumnSection::sizes]);
    const auto profile_of = array<std::uint32_t>(key, kColumnSections[ColumnSection::profiles]);
    const auto ends = array<std::uint64_t>(key, kColumnSections[ColumnSection::ends]);
    const auto checksums = array<std::uint64_t>(key, kColumnSections[ColumnSection::checksums]);
    // Mapped weights are checked term by term on first use (against their own checksums), so
    // that opening costs nothing per posting.
    const bool mapped = keeper != nullptr;
    const bool put_off = !kColumnSections[ColumnSection::docs].checked_now(mapped);
    const auto table_of = array<std::uint32_t>(key, kColumnSections[ColumnSection::tables]);
    auto docs = array<std::uint32_t>(key, kColumnSections[ColumnSection::docs], mapped);
    auto values = array<double>(key, kColumnSections[ColumnSection::values], mapped);
    auto codes = array<std::uint16_t>(key, kColumnSections[ColumnSection::codes], mapped);
    // Read whole, the lists are copied once, into arrays that every column shares.
    std::shared_ptr<const void> lists_keeper = keeper;
    if (!put_off) {
        struct ReadLists {
            std::vector<std::uint32_t> docs;
            std::vector<double> values;
            std::vector<std::uint16_t> codes;
        };
        // The spans now point into the copies, so all that follows is the same for mapped and
        // copied lists.
        auto read = std::make_shared<const ReadLists>(ReadLists{copy_of(docs), copy_of(values), copy_of(codes)});
        docs = read->docs;
        values = read->values;
        codes = read->codes;
        // Moving the pointer leaves the arrays where they are, so the spans stay valid for as long
        // as a family holds this keeper.
        lists_keeper = std::move(read);
    }
    const auto table_ends = array<std::uint64_t>(key, kColumnSections[ColumnSection::table_ends]);
    const auto table_values = array<double>(key, kColumnSections[ColumnSection::table_values]);
    const auto profile_sizes = array<std::uint64_t>(key, kColumnSections[ColumnSection::profile_sizes]);
    const auto fills = array<double>(key, kColumnSections[ColumnSection::profile_fills]);
    const auto profile_ends = array<std::uint64_t>(key, kColumnSections[ColumnSection::profile_ends]);
    const auto profile_docs = array<std::uint32_t>(key, kColumnSections[ColumnSection::profile_docs]);
    const auto profile_values = array<double>(key, kColumnSections[ColumnSection::profile_values]);
    // The loops below index all these arrays by column, so unequal lengths would read past the
    // shorter ones.
    check_same_count(named(ColumnSection::sizes), sizes.size(), ids.size());
    check_same_count(named(ColumnSection::profiles), profile_of.size(), ids.size());
    check_same_count(named(ColumnSection::ends), ends.size(), ids.size());
    check_same_count(named(ColumnSection::checksums), checksums.size(), ids.size());
    check_same_count(named(ColumnSection::tables), table_of.size(), ids.size());
    check_ends(named(ColumnSection::ends), ends, docs.size());
    check_ends(named(ColumnSection::table_ends), table_ends, table_values.size());
    std::vector<core::CodeTable> tables;
    for (std::size_t t = 0; t < table_ends.size(); ++t) {
        // Table ends 3 and 5 give table 0 the values 0 to 2 and table 1 the values 3 and 4.
        const std::uint64_t begin = t == 0 ? 0 : table_ends[t - 1];
        tables.push_back(std::make_shared<const std::vector<double>>(copy_of(table_values.subspan(begin, table_ends[t] - begin))));
    }
    // Plain and coded columns take their weights from two arrays, in column order.
    std::uint64_t plain_total = 0, coded_total = 0;
    // Adds up how many weights each array must hold before any is cut. For lists of 4, 2 and 3
    // documents with only the second coded, the plain total is 7 and the coded total 2.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint64_t listed = ends[i] - (i == 0 ? 0 : ends[i - 1]);
        if (table_of[i] == kNoTable) {
            plain_total += listed;
        } else {
            // Checked here for every column, so the last loop can index `tables` without a test.
            if (table_of[i] >= tables.size())
                fail_section(named(ColumnSection::tables), "table " + std::to_string(table_of[i]) + " of " + std::to_string(tables.size()));
            coded_total += listed;
        }
    }
    check_same_count(named(ColumnSection::values), values.size(), plain_total);
    check_same_count(named(ColumnSection::codes), codes.size(), coded_total);
    // Positions of the next unused plain value and code; the last loop must visit the columns in
    // file order for them to match.
    std::uint64_t plain_at = 0, coded_at = 0;
    check_same_count(named(ColumnSection::profile_fills), fills.size(), profile_sizes.size());
    check_same_count(named(ColumnSection::profile_ends), profile_ends.size(), profile_sizes.size());
    check_same_count(named(ColumnSection::profile_values), profile_values.size(), profile_docs.size());
    check_ends(named(ColumnSection::profile_ends), profile_ends, profile_docs.size());

    std::vector<core::Profile> profiles;
    profiles.reserve(profile_sizes.size());
    for (std::size_t p = 0; p < profile_sizes.size(); ++p) {
        const std::uint64_t begin = p == 0 ? 0 : profile_ends[p - 1];
        const auto listed = profile_docs.subspan(begin, profile_ends[p] - begin);
        // Document numbers are 32 bits, 0 to 2**32 - 1, so a length of exactly 2**32 is still
        // allowed.
        if (profile_sizes[p] > 0xFFFFFFFFull + 1)
            fail_section(named(ColumnSection::profile_sizes), "length " + std::to_string(profile_sizes[p]) + " is past 2**32 documents");
        check_documents(named(ColumnSection::profile_docs), listed, profile_sizes[p]);
        auto profile = std::make_shared<core::SparseVector>();
        profile->size = profile_sizes[p];
        profile->fill = fills[p];
        profile->docs = copy_of(listed);
        profile->values = copy_of(profile_values.subspan(begin, listed.size()));
        profiles.push_back(std::move(profile));
    }

    // Columns of the same profile and table share one family (a file of BM25T has many profiles).
    core::ColumnFamilies families;
    core::TermColumns columns;
    columns.file_ids.emplace();
    columns.file_ids->reserve(ids.size());
    columns.values.reserve(ids.size());
    // Comes before the loop, which looks up terms by these ids when it words an error.
    check_term_ids(named(ColumnSection::terms), ids, terms.size());
    const std::string docs_name = named(ColumnSection::docs);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        core::Profile profile;
        if (profile_of[i] != kNoProfile) {
            if (profile_of[i] >= profiles.size())
                fail_section(named(ColumnSection::profiles), "profile " + std::to_string(profile_of[i]) + " of " +
                                                    std::to_string(profiles.size()));
            profile = profiles[profile_of[i]];
        }
        const std::uint64_t size = profile ? profile->size : 0;
        // The length is stored twice, for the column and in its profile, and both must agree; a
        // column without a profile must say 0.
        if (sizes[i] != size)
            fail_section(named(ColumnSection::sizes), "length " + std::to_string(sizes[i]) + ", its profile's is " + std::to_string(size));
        const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
        const auto listed = docs.subspan(begin, ends[i] - begin);
        core::ListedWeights weights;
        core::CodeTable table;
        // Only one of the two weight spans is filled, and only its position moves on. Both
        // positions are already past this column when the layout is worked out, which is why the
        // length is taken off again there.
        if (table_of[i] == kNoTable) {
            weights.values = values.subspan(plain_at, listed.size());
            plain_at += listed.size();
        } else {
            table = tables[table_of[i]];
            weights.codes = codes.subspan(coded_at, listed.size());
            coded_at += listed.size();
        }
        // The weights' place relative to the documents': the same for every column of a file
        // that holds one kind of weights, so those share a family.
        const core::ListLayout layout{docs.data(), table ? static_cast<const void*>(codes.data()) : values.data(),
                                      static_cast<std::ptrdiff_t>(table ? coded_at - listed.size() : plain_at - listed.size()) -
                                          static_cast<std::ptrdiff_t>(begin)};
        // For lists of 4, 2 and 3 documents with the second coded, the offsets are 0, then 0 - 4 =
        // -4, then 4 - 6 = -2, so the plain columns differ. If all were plain, each offset would
        // be 0 and columns of one profile could share a family.
        const core::FamilyRef& family = families.of(profile, table, lists_keeper, layout);
        if (put_off) {
            // Takes the column's own checksum along, since neither the documents nor the weights
            // have been looked at yet.
            columns.values.push_back(core::WeightColumn::viewing_unchecked(family, listed, weights, checksums[i]));
        } else {
            // What a mapped column checks on first use, in the same order; a wrong checksum is
            // worded as it words it.
            check_documents(docs_name, listed, size);
            // The sum runs over the documents first and the weights second; the other order would
            // give a different digest.
            core::Checksum sum;
            sum.update(std::as_bytes(listed));
            sum.update(table ? std::as_bytes(weights.codes) : std::as_bytes(weights.values));
            if (sum.digest() != checksums[i])
                fail("the weights of term " + model::quoted_term(terms.term(ids[i])) +
                     ": the documents and weights do not match their checksum");
            // A plain column has no codes, so the loop doesn't run and its null table is never
            // touched.
            for (const std::uint16_t code : weights.codes)
                if (code >= table->size())
                    fail_section(named(ColumnSection::codes), "code " + std::to_string(code) + " is past its table (" +
                                                     std::to_string(table->size()) + " values)");
            columns.values.push_back(core::WeightColumn::sharing(family, listed, weights));
        }
        // Added once for each column next to its value, so the two lists stay parallel.
        columns.file_ids->push_back(ids[i]);
    }
    return columns;
}

// Cuts one array into lists at the given ends and copies each. Ends 2, 2, 5 give lists of 2, 0 and
// 3 numbers.
model::U32Lists Reader::lists(const std::string& key) {
    const auto ends = array<std::uint64_t>(key, kListsSections[ListsSection::ends]);
    const auto values = array<std::uint32_t>(key, kListsSections[ListsSection::values]);
    check_ends(kListsSections[ListsSection::ends].name(key), ends, values.size());
    model::U32Lists lists;
    lists.reserve(ends.size());
    std::uint64_t begin = 0;
    for (const std::uint64_t end : ends) {
        lists.push_back(copy_of(values.subspan(begin, end - begin)));
        begin = end;
    }
    return lists;
}

// Chooses the reader by the key's kind. Only columns and rows receive the keeper; the other kinds
// are copied out, even from a mapped file.
model::MemberValue Reader::value(const model::FileKey& key, const std::shared_ptr<const void>& keeper) {
    const std::string name = key.key;
    switch (key.kind) {
        case model::kind_of<double>(): return f64(name);
        case model::kind_of<std::uint32_t>(): return static_cast<std::uint32_t>(integer(name, MemberKind::u32));
        case model::kind_of<std::size_t>(): return static_cast<std::size_t>(integer(name, MemberKind::u64));
        case model::kind_of<std::vector<std::uint32_t>>(): return copy_of(array<std::uint32_t>(name, kArraySections[ArraySection::values]));
        case model::kind_of<std::vector<double>>(): return f64_list(name);
        case model::kind_of<model::U32Lists>(): return lists(name);
        case model::kind_of<core::TermDoubles>(): return table(name);
        case model::kind_of<core::TermColumns>(): return columns(name, keeper);
        case model::kind_of<core::DocTermRows>(): return rows(name, keeper, true);
        case model::kind_of<std::vector<core::TermDoubles>>(): {
            // The parts are stored under the key with a number added: a count of 2 reads the names
            // ending in .0 and .1. Nothing is reserved from the count, so one that is too large
            // fails at the first missing section.
            const std::uint64_t count = integer(name + ".count", MemberKind::u64);
            std::vector<core::TermDoubles> tables;
            for (std::uint64_t f = 0; f < count; ++f) tables.push_back(table(name + "." + std::to_string(f)));
            return tables;
        }
        case model::kind_of<std::vector<core::DocTermRows>>(): {
            const std::uint64_t count = integer(name + ".count", MemberKind::u64);
            std::vector<core::DocTermRows> fields;
            for (std::uint64_t f = 0; f < count; ++f) fields.push_back(rows(name + "." + std::to_string(f), keeper, false));
            return fields;
        }
    }
    // Reached only by a kind with no case above, which is a mistake in the program and not in the
    // file.
    throw std::logic_error("unknown member kind");
}

// Collects the sections under a reserved prefix, in file order, as views into the file's bytes.
// `unchecked` may be empty, in which case every checksum is compared; otherwise it returns true
// for the names whose comparison is to be skipped.
std::vector<AttachedSection> Reader::attached(const std::function<bool(const std::string&)>& unchecked) {
    std::vector<AttachedSection> found;
    for (const Section& s : sections_) {
        if (!is_attached_name(s.name)) continue;
        found.push_back({s.name, s.type, section_bytes(s.name, s.type, !(unchecked && unchecked(s.name)))});
    }
    return found;
}

// Reads the members in the order of `keys`; the first failure throws and nothing is returned. The
// vocabulary is moved out at the end, so this must be the last use of the reader for anything
// keyed by terms.
model::LoadedMembers Reader::read(const std::vector<model::FileKey>& keys, const std::shared_ptr<const void>& keeper) {
    model::LoadedMembers loaded;
    for (const model::FileKey& key : keys) loaded.put(key.key, value(key, keeper));
    // Last, so that a section cut short is named as such rather than by the bytes it left out.
    check_padding();
    // Stays unset when no member needed the terms. Moved only now, because every table, column and
    // row above was checked against it.
    if (vocabulary_read_) loaded.file_vocabulary = std::move(vocabulary_);
    return loaded;
}

}  // namespace lexoran::persistence::index_file
