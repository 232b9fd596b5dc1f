// Sections attached to an index file beside the model's own: written after the model's, read back
// byte for byte in every element type, ignored by the model's reader, refused when misnamed, and
// damage behind them found by their checksum now or, where the caller puts it off, left to it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Check.hpp"
#include "core/util/Checksum.hpp"
#include "model/BM25.hpp"
#include "persistence/AttachedSections.hpp"
#include "persistence/IndexReader.hpp"
#include "persistence/IndexWriter.hpp"

namespace {

namespace index_file = lexoran::persistence::index_file;
using index_file::AttachedSection;
using index_file::ElementType;
using index_file::Reader;
using lexoran::test::Checks;
using Bytes = std::vector<std::byte>;

// Builds the three documents a b a, b c and an empty one. The ends are running totals of the ids,
// so they come out as 3, 5, 5, and the repeated 5 is how the empty document shows.
lexoran::model::BM25 small_model() {
    lexoran::core::TokenBatch batch;
    for (const auto& document : std::vector<std::vector<std::string_view>>{{"a", "b", "a"}, {"b", "c"}, {}}) {
        for (const std::string_view token : document) batch.rows.ids.push_back(batch.vocabulary.intern(token));
        batch.rows.ends.push_back(batch.rows.ids.size());
    }
    lexoran::model::BM25 model;
    model.set_model(std::move(batch), {1.5, 0.75});
    return model;
}

// Views the vector's memory without copying it, so the vector must outlive the span and must not
// be resized while the span is in use.
template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
    return std::as_bytes(std::span<const T>(values));
}

// The writer hands over its output in pieces, and the lambda appends each to one buffer, so a test
// can compare or damage the whole file in memory.
Bytes written(const lexoran::model::Base& model, const std::vector<AttachedSection>& attached) {
    Bytes file;
    index_file::write(
        model, "BM25", [&](std::span<const std::byte> piece) { file.insert(file.end(), piece.begin(), piece.end()); }, {},
        attached);
    return file;
}

// The message of what `work` throws, or "" when it throws nothing.
template <class Work>
std::string thrown_by(Work&& work) {
    // Only exceptions derived from std::exception are turned into text. When nothing is thrown the
    // result is empty, so a later contains() with a non-empty reason fails, and a missing refusal
    // is reported like a wrong one.
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

int main() {
    Checks checks;
    const lexoran::model::BM25 model = small_model();
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', 0xE2, 0x82, 0xAC};
    const std::vector<std::uint16_t> shorts = {1, 65535};
    const std::vector<std::uint32_t> words = {7, 0, 4294967295u};
    const std::vector<std::uint64_t> ends = {3, 8};
    // The smallest 64-bit value is written as a subtraction because its magnitude,
    // 9223372036854775808, does not fit a signed 64-bit literal.
    const std::vector<std::int64_t> ids = {-1, 9223372036854775807, -9223372036854775807 - 1};
    // -0.0 equals 0.0 as a number but differs in its sign bit, which the byte comparison below
    // would notice if it were lost.
    const std::vector<double> values = {0.5, -0.0, 1e300};
    // The sections hold spans into the vectors above, so those must live as long as this list. The
    // last section has no bytes at all, which tests that a size of zero survives the round trip.
    const std::vector<AttachedSection> attached = {
        {"retriever.text", ElementType::u8, bytes_of(text)},  {"retriever.shorts", ElementType::u16, bytes_of(shorts)},
        {"retriever.words", ElementType::u32, bytes_of(words)}, {"retriever.ends", ElementType::u64, bytes_of(ends)},
        {"retriever.ids", ElementType::i64, bytes_of(ids)},     {"retriever.values", ElementType::f64, bytes_of(values)},
        {"retriever.empty", ElementType::f64, {}},
    };
    const Bytes file = written(model, attached);

    checks.run("read back in order, byte for byte", [&] {
        Reader reader(file);
        const auto found = reader.attached({});
        // Stops here on a wrong count, because the loop indexes `attached` by the positions of
        // `found`.
        if (!checks.expect(found.size() == attached.size(), "section count")) return;
        for (std::size_t i = 0; i < found.size(); ++i) {
            checks.expect(found[i].name == attached[i].name && found[i].type == attached[i].type, "name and type of " + attached[i].name);
            // The sizes are compared first because std::equal is given no end for its second range
            // and would read past a shorter one.
            checks.expect(found[i].bytes.size() == attached[i].bytes.size() &&
                              std::equal(found[i].bytes.begin(), found[i].bytes.end(), attached[i].bytes.begin()),
                          "bytes of " + attached[i].name);
            // An empty section has no place to be aligned (its span may hold no pointer).
            if (!found[i].bytes.empty())
                checks.expect(static_cast<std::size_t>(found[i].bytes.data() - file.data()) % index_file::kAlignment == 0,
                              "aligned: " + attached[i].name);
        }
    });

    checks.run("the model reads as without them", [&] {
        Reader reader(file);
        const auto whole = lexoran::model::Extent::whole_object;
        // The model goes from the file into a clone and is then written again with the same
        // sections. Comparing whole files covers the model's own sections and the attached ones in
        // one check.
        lexoran::model::LoadedMembers loaded = reader.read(model.file_keys(whole), nullptr);
        const std::unique_ptr<lexoran::model::Base> made = model.clone();
        made->restore(loaded, whole);
        const Bytes again = written(*made, attached);
        checks.expect(again == file, "the same file written again");
        const Bytes without = written(*made, {});
        Reader plain(without);
        checks.expect(plain.attached({}).empty(), "no attached sections in a file without them");
    });

    checks.run("refused names and sizes", [&] {
        // The bare prefix is refused because nothing follows the dot, and "retrieverx" because it
        // has no dot. A backslash is refused with the same message as the non-ASCII bytes. The
        // last entry offers the 4 bytes of two u16 values as u64, which needs a multiple of 8.
        const std::vector<std::pair<AttachedSection, std::string_view>> refused = {
            {{"tf.docs", ElementType::u8, {}}, "not under 'retriever.'"},
            {{"retriever.", ElementType::u8, {}}, "not under 'retriever.'"},
            {{"retrieverx", ElementType::u8, {}}, "not under 'retriever.'"},
            {{"retriever.\xC3\xA9", ElementType::u8, {}}, "not printable ASCII"},
            {{"retriever.a\\b", ElementType::u8, {}}, "not printable ASCII"},
            {{"retriever." + std::string(70000, 'x'), ElementType::u8, {}}, "too long"},
            {{"retriever.odd", ElementType::u64, bytes_of(shorts)}, "not a whole number of elements"},
        };
        for (const auto& [section, reason] : refused) {
            const std::string message = thrown_by([&] { written(model, {section}); });
            // Only the first 40 characters of the name are reported, since one of the names is
            // over 70,000 long.
            checks.expect(contains(message, reason), section.name.substr(0, 40) + ": " + message);
        }
        // This section is accepted on its own in the first case, so only the repetition can cause
        // the refusal.
        const std::string twice = thrown_by([&] { written(model, {attached[0], attached[0]}); });
        checks.expect(contains(twice, "given twice"), "twice: " + twice);
    });

    checks.run("damage behind a section: found now, or left to the caller", [&] {
        Bytes damaged = file;
        Reader locate(file);
        const auto found = locate.attached({});
        // The offset is measured in the intact file and holds for the damaged one too, since that
        // is a copy of the same length.
        const std::size_t at = static_cast<std::size_t>(found[0].bytes.data() - file.data());
        // Flips the lowest bit of the section's second byte, turning 'e' (0x65) into 'd' (0x64).
        // The section's length, name and listed checksum stay as they were.
        damaged[at + 1] ^= std::byte{1};
        Reader reader(damaged);
        const std::string message = thrown_by([&] { reader.attached({}); });
        checks.expect(contains(message, "section 'retriever.text'") && contains(message, "checksum"), message);
        Reader trusting(damaged);
        // The predicate returns true for a section whose checksum the caller will check itself.
        // The same damage that threw above must now come through unreported.
        const auto put_off = trusting.attached([](const std::string& name) { return name == "retriever.text"; });
        checks.expect(put_off[0].bytes[1] == damaged[at + 1], "the damaged bytes, unchecked");
        // `found` still views the intact file, so the checksum listed in the damaged file must
        // match the bytes as they were before the flip.
        checks.expect(trusting.checksum("retriever.text") == lexoran::core::Checksum::of(found[0].bytes),
                      "the listed checksum, for the caller's own check");
    });
    return checks.exit_code();
}
