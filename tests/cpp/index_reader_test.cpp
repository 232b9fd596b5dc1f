// The index reader on crafted bytes: a well-formed file reads; truncated ones, wrong magic or
// version, wrong checksums, sections past the end or over each other, and damage behind valid
// checksums are refused with an exception, never a crash (run under the sanitizers too), read
// whole or with the large arrays left in place.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Check.hpp"
#include "core/util/Checksum.hpp"
#include "model/BM25.hpp"
#include "model/BM25T.hpp"
#include "persistence/IndexReader.hpp"
#include "persistence/IndexWriter.hpp"

namespace {

using lexoran::persistence::index_file::Reader;
using lexoran::test::Checks;
using lexoran::test::Random;
using Bytes = std::vector<std::byte>;

lexoran::core::TokenBatch corpus_of(const std::vector<std::vector<std::string_view>>& documents) {
    lexoran::core::TokenBatch batch;
    for (const auto& document : documents) {
        for (const std::string_view token : document) batch.rows.ids.push_back(batch.vocabulary.intern(token));
        batch.rows.ends.push_back(batch.rows.ids.size());
    }
    return batch;
}

// The damage below leans on this content: terms shared between documents give columns of more than
// one entry, repeated tokens give counts above one, and the empty third document gives a row of
// length zero. Ten distinct terms and five documents keep the indices small, so the out-of-range
// values written later are far outside.
const std::vector<std::vector<std::string_view>> kDocuments = {
    {"the", "cat", "sat", "on", "the", "mat"},
    {"the", "dog", "ate", "the", "cat"},
    {},
    {"a", "bird", "a", "bird", "a", "bird", "sang"},
    {"mat", "mat", "dog"},
};

// A model of each kind of column: coded weights with rows kept as places (BM25), plain doubles
// (BM25T).
struct Saved {
    // Labels the checks and is also the name handed to serialized().
    std::string name;
    // Kept after saving because read() takes the expected keys from it and clones it for the
    // loading.
    std::unique_ptr<lexoran::model::Base> model;
    // The intact bytes. Damage goes into copies, so one file serves all the checks of its model.
    Bytes file;
};

// Copies by size and not up to a terminator, since the serialized text is binary and may hold zero
// bytes.
Bytes bytes_of(const std::string& text) {
    Bytes bytes(text.size());
    std::memcpy(bytes.data(), text.data(), text.size());
    return bytes;
}

// The models are filled first and serialized in a second pass, once they sit in the vector; until
// then their file is empty.
std::vector<Saved> saved_models() {
    std::vector<Saved> saved;
    auto bm25 = std::make_unique<lexoran::model::BM25>();
    bm25->set_model(corpus_of(kDocuments), {1.5, 0.75});
    auto bm25t = std::make_unique<lexoran::model::BM25T>();
    bm25t->set_model(corpus_of(kDocuments), {1.5, 0.75, 0.05, 100});
    saved.push_back({"BM25", std::move(bm25), {}});
    saved.push_back({"BM25T", std::move(bm25t), {}});
    for (Saved& s : saved) s.file = bytes_of(lexoran::persistence::index_file::serialized(*s.model, s.name));
    return saved;
}

// One query of every term the model knows.
lexoran::core::TokenBatch every_term(const lexoran::model::Base& model) {
    // The query has a vocabulary of its own, so its ids are its own too; the term's text is what
    // ties it to the model. A single end after the loop makes all the terms one row, which means
    // one query.
    lexoran::core::TokenBatch query;
    const lexoran::core::Vocabulary& vocabulary = model.vocabulary();
    for (lexoran::core::TermId id = 0; id < vocabulary.size(); ++id) query.rows.ids.push_back(query.vocabulary.intern(vocabulary.term(id)));
    query.rows.ends.push_back(query.rows.ids.size());
    return query;
}

// Loads `file` as load_index does, into a copy of `model`, and uses what it loaded (the rows
// and every term's column): read whole (everything checked at load, but places, which are known
// to make whole rows only once the rows are rebuilt), or with a keeper (the large arrays viewed in
// place, checked on first use). Returns the exception's message, or null when all went through.
std::unique_ptr<std::string> read(const Bytes& file, const lexoran::model::Base& model, bool in_place) {
    // A copy of its own, as long as the file: a read past it is a sanitizer report.
    const auto held = std::make_shared<Bytes>(file);
    // Loading and using share one try block, because with a keeper part of the checking happens on
    // first use and must count as a refusal as well. Only std::exception is turned into a message;
    // anything else thrown would leave the function.
    try {
        Reader reader(*held);
        const auto whole = lexoran::model::Extent::whole_object;
        lexoran::model::LoadedMembers loaded =
            reader.read(model.file_keys(whole), in_place ? std::shared_ptr<const void>(held) : nullptr);
        // Restoring into a clone leaves the fixture's model as it was, ready for the next damaged
        // file.
        const std::unique_ptr<lexoran::model::Base> made = model.clone();
        made->restore(loaded, whole);
        // Asking for as many results as there are documents, with all known terms in the query,
        // makes the scoring reach every term's column and not just a few.
        made->get_topk(every_term(*made), made->doc_count());
        // The result is dropped; the call is there to have the rows rebuilt, which is when damaged
        // places show.
        made->freq();
        return nullptr;
    } catch (const std::exception& e) {
        return std::make_unique<std::string>(e.what());
    }
}

// ------------------------------------------------------------------ the header's fields

template <class T>
T get(const Bytes& file, std::size_t at) {
    // Names of any length precede most fields, so a field may lie at an unaligned address; memcpy
    // reads it where dereferencing a cast pointer would be undefined. There is no bounds check:
    // the caller must know that sizeof(T) bytes lie at `at`.
    T value;
    std::memcpy(&value, file.data() + at, sizeof(T));
    return value;
}
// T decides how many bytes are overwritten, so callers name it where a literal would deduce a
// narrower type: 1u << 30 alone would change just four bytes of an eight-byte element.
template <class T>
void put(Bytes& file, std::size_t at, T value) {
    std::memcpy(file.data() + at, &value, sizeof(T));
}

// Where each section table entry lies, read from the format's description.
struct Entry {
    // The name's text lies directly before the type byte, so it starts at `at` minus the name's
    // length; the renaming damages rely on this.
    std::string name;
    std::size_t at;  // of the type byte; offset, count and checksum follow
};
// Positions taken from an intact file. They stay usable on a damaged copy because the damages
// overwrite fields in place and do not shift what follows them.
struct Header {
    // Counts the whole header, its closing eight-byte checksum included.
    std::uint32_t length;
    // In the order of the file's table; several damages pick entries 0, 1 and 2 by position.
    std::vector<Entry> sections;
    std::size_t first_member;  // where the first member's name length lies
};

// Walks the header field by field to learn the offsets, as names and lists vary in length. It
// trusts the lengths it reads, so it is meant for a file as the writer made it and not for a
// damaged one.
Header parse(const Bytes& file) {
    Header h;
    // The fixed part holds the version at byte 8, the header's length at 12 and the file's length
    // at 16; the class name's length follows at 24.
    h.length = get<std::uint32_t>(file, 12);
    std::size_t at = 24;
    // Steps over the four-byte length and the text itself: a class name of four letters moves `at`
    // from 24 to 32.
    at += 4 + get<std::uint32_t>(file, at);
    const auto members = get<std::uint32_t>(file, at);
    at += 4;
    h.first_member = at;
    for (std::uint32_t i = 0; i < members; ++i) {
        // A member starts with a two-byte name length and the name; then come a kind byte and a
        // four-byte count.
        at += 2 + get<std::uint16_t>(file, at);
        const auto kind = get<std::uint8_t>(file, at);
        const auto count = get<std::uint32_t>(file, at + 1);
        // Five bytes for kind and count, then the values, four bytes wide for kind 2 and eight
        // otherwise: three values of eight bytes make 29 in all. The count is widened first so
        // that the product cannot wrap at 32 bits.
        at += 5 + std::size_t{count} * (kind == 2 ? 4 : 8);
    }
    const auto sections = get<std::uint32_t>(file, at);
    at += 4;
    for (std::uint32_t i = 0; i < sections; ++i) {
        const auto length = get<std::uint16_t>(file, at);
        Entry e{std::string(reinterpret_cast<const char*>(file.data() + at + 2), length), at + 2 + length};
        h.sections.push_back(e);
        // Past the type byte and three eight-byte fields. Seen from Entry::at, the offset is at
        // +1, the count at +9 and the checksum at +17, which are the numbers used throughout
        // below.
        at = e.at + 1 + 24;
    }
    return h;
}

// The reference points into `h` and lives no longer than it. A missing name throws, and since
// damage is applied outside read(), that cannot be mistaken for the reader refusing the file.
const Entry& section(const Header& h, const std::string& name) {
    for (const Entry& e : h.sections)
        if (e.name == name) return e;
    throw std::logic_error("the fixture has no section " + name);
}

// Takes the type from the file's own table entry, so the width follows what the file says at the
// moment of the call.
std::size_t element_size(const Bytes& file, const Entry& e) {
    return lexoran::persistence::index_file::element_size(
        static_cast<lexoran::persistence::index_file::ElementType>(get<std::uint8_t>(file, e.at)));
}

// The checksum fills the header's last eight bytes and covers all before them: with a length of
// 200 it covers bytes 0 to 191 and is stored at 192. Call it after the last change to the header.
// The length is a parameter because one damage seals a header shorter than the real one.
void reseal_header(Bytes& file, std::uint32_t length) {
    put(file, length - 8, lexoran::core::Checksum::of(std::span<const std::byte>(file).first(length - 8)));
}

// A section's checksum made to match its bytes again (after damage behind it), and the header's.
void reseal_section(Bytes& file, const Header& h, const std::string& name) {
    const Entry& e = section(h, name);
    // Offset and count come from the damaged file, so a count changed beforehand is honoured. Both
    // must still describe a range inside the file, or the subspan below is undefined.
    const auto offset = get<std::uint64_t>(file, e.at + 1);
    const auto count = get<std::uint64_t>(file, e.at + 9);
    put(file, e.at + 17, lexoran::core::Checksum::of(std::span<const std::byte>(file).subspan(offset, count * element_size(file, e))));
    // The section's checksum is itself part of the header, so the header can be sealed only after
    // it has been written.
    reseal_header(file, get<std::uint32_t>(file, 12));
}

// A section's element i (of type T).
template <class T>
std::size_t element_at(const Bytes& file, const Header& h, const std::string& name, std::size_t i) {
    // T must have the width of the section's stored elements; nothing here compares the two.
    // Element 1 of a std::uint64_t section lies eight bytes after its offset.
    return get<std::uint64_t>(file, section(h, name).at + 1) + i * sizeof(T);
}

// ------------------------------------------------------------------ the damage table

struct Damage {
    std::string name;
    // Gets a fresh copy of the file to change, and the positions parsed from the intact one.
    std::function<void(Bytes&, const Header&)> apply;
};

// Damages that fit both models' files, one fault to an entry. Those that change a header field
// mostly reseal the header, since a wrong checksum could get the file refused by itself and hide
// whether the field's own check works.
std::vector<Damage> damages() {
    std::vector<Damage> table = {
        {"empty", [](Bytes& f, const Header&) { f.clear(); }},
        {"7 bytes", [](Bytes& f, const Header&) { f.resize(7); }},
        {"the magic bytes alone", [](Bytes& f, const Header&) { f.resize(8); }},
        {"the fixed header alone", [](Bytes& f, const Header&) { f.resize(24); }},
        {"cut inside the header", [](Bytes& f, const Header& h) { f.resize(h.length - 9); }},
        {"cut at the header's end", [](Bytes& f, const Header& h) { f.resize(h.length); }},
        {"one byte short", [](Bytes& f, const Header&) { f.pop_back(); }},
        {"one byte too many", [](Bytes& f, const Header&) { f.push_back(std::byte{0}); }},
        {"wrong magic", [](Bytes& f, const Header&) { f[1] = std::byte{'l'}; }},
        {"wrong magic in a short file", [](Bytes& f, const Header&) {
             // Ten bytes hold the eight of the magic but end inside the version field.
             f.resize(10);
             f[0] = std::byte{0};
         }},
        {"version 0", [](Bytes& f, const Header& h) { put<std::uint32_t>(f, 8, 0), reseal_header(f, h.length); }},
        {"version 2", [](Bytes& f, const Header& h) { put<std::uint32_t>(f, 8, 2), reseal_header(f, h.length); }},
        {"header checksum wrong", [](Bytes& f, const Header& h) { f[h.length - 1] ^= std::byte{1}; }},
        {"a header byte changed", [](Bytes& f, const Header&) { f[26] ^= std::byte{0x40}; }},
        {"header length past the file", [](Bytes& f, const Header&) { put<std::uint32_t>(f, 12, 0xFFFFFFF0u); }},
        {"header length too small", [](Bytes& f, const Header&) { put<std::uint32_t>(f, 12, 20); }},
        {"header length 8 bytes short", [](Bytes& f, const Header& h) {
             // The new length is written before sealing, so the checksum covers it. It lands on
             // the eight bytes before the old one, which leaves a header that agrees with its
             // checksum but has lost its tail.
             put<std::uint32_t>(f, 12, h.length - 8);
             reseal_header(f, h.length - 8);
         }},
        {"file length says more", [](Bytes& f, const Header& h) {
             put<std::uint64_t>(f, 16, f.size() + 64);
             reseal_header(f, h.length);
         }},
        {"file length says less", [](Bytes& f, const Header& h) {
             put<std::uint64_t>(f, 16, f.size() - 64);
             reseal_header(f, h.length);
         }},
        {"class name longer than the header", [](Bytes& f, const Header& h) {
             // The largest 32-bit length: added in 32 bits to the 28 bytes before the name it
             // would wrap round to 27 and look harmless.
             put<std::uint32_t>(f, 24, 0xFFFFFFFFu);
             reseal_header(f, h.length);
         }},
        {"member count past the header", [](Bytes& f, const Header& h) {
             // The member count is the four bytes just before the first member.
             put<std::uint32_t>(f, h.first_member - 4, 0x7FFFFFFFu);
             reseal_header(f, h.length);
         }},
        {"a member of unknown kind", [](Bytes& f, const Header& h) {
             // Skips the two-byte name length and the name to reach the kind byte.
             const std::size_t at = h.first_member + 2 + get<std::uint16_t>(f, h.first_member);
             f[at] = std::byte{9};
             reseal_header(f, h.length);
         }},
        {"a member's count huge", [](Bytes& f, const Header& h) {
             const std::size_t at = h.first_member + 2 + get<std::uint16_t>(f, h.first_member);
             f[at] = std::byte{4};  // a list, so that the count is read
             put<std::uint32_t>(f, at + 1, 0xFFFFFFFFu);
             reseal_header(f, h.length);
         }},
        {"a section of unknown type", [](Bytes& f, const Header& h) {
             f[h.sections[0].at] = std::byte{0};
             reseal_header(f, h.length);
         }},
        {"a section offset not aligned", [](Bytes& f, const Header& h) {
             // A shift by eight keeps an offset that was a multiple of eight on such a multiple,
             // so a check of the element's own alignment would not notice it.
             put<std::uint64_t>(f, h.sections[1].at + 1, get<std::uint64_t>(f, h.sections[1].at + 1) + 8);
             reseal_header(f, h.length);
         }},
        {"a section offset past the end", [](Bytes& f, const Header& h) {
             // The first multiple of 64 beyond the file's size, 1024 for 1000 bytes and 1088 for
             // 1024, so the offset is out of range without being misaligned.
             put<std::uint64_t>(f, h.sections[1].at + 1, (f.size() + 64) / 64 * 64);
             reseal_header(f, h.length);
         }},
        {"a section offset inside the header", [](Bytes& f, const Header& h) {
             // Zero is a multiple of any alignment, which leaves only the overlap with the header
             // to object to.
             put<std::uint64_t>(f, h.sections[1].at + 1, 0);
             reseal_header(f, h.length);
         }},
        {"a section offset near 2^64", [](Bytes& f, const Header& h) {
             // This is 2^64 - 64, still a multiple of 64. Adding a section length of 64 or more
             // wraps past zero, so a plain comparison of offset plus length with the file's size
             // could pass.
             put<std::uint64_t>(f, h.sections[1].at + 1, ~std::uint64_t{63});
             reseal_header(f, h.length);
         }},
        {"a section's count past the end", [](Bytes& f, const Header& h) {
             put<std::uint64_t>(f, h.sections[1].at + 9, f.size());
             reseal_header(f, h.length);
         }},
        {"a section's count whose bytes overflow", [](Bytes& f, const Header& h) {
             // The count is 2^63 + 1. Times an element size of 8 it wraps to 8 bytes, times 4 to
             // 4, so a product taken without an overflow check would look like a tiny section.
             put<std::uint64_t>(f, h.sections[1].at + 9, (~std::uint64_t{0}) / 2 + 2);
             reseal_header(f, h.length);
         }},
        {"two sections overlap", [](Bytes& f, const Header& h) {
             put<std::uint64_t>(f, h.sections[2].at + 1, get<std::uint64_t>(f, h.sections[1].at + 1));
             reseal_header(f, h.length);
         }},
        {"a section listed twice", [](Bytes& f, const Header& h) {
             // The second entry renamed as the first (names of one length).
             const Entry& a = h.sections[0];
             // Only a name of equal length can be replaced without moving the rest of the table.
             // The fixture must have such a second entry, or the file would stay as it was.
             for (const Entry& b : h.sections)
                 if (&b != &a && b.name.size() == a.name.size()) {
                     std::memcpy(f.data() + b.at - b.name.size(), a.name.data(), a.name.size());
                     break;
                 }
             reseal_header(f, h.length);
         }},
        {"a section missing (renamed)", [](Bytes& f, const Header& h) {
             const Entry& e = section(h, "tf.docs");
             // Changes the last letter of the name, so the table still parses and only the lookup
             // of tf.docs fails.
             f[e.at - 1] = std::byte{'X'};
             reseal_header(f, h.length);
         }},
        {"a padding byte set", [](Bytes& f, const Header& h) { f[h.length] = std::byte{1}; }},
        {"the last padding byte set", [](Bytes& f, const Header&) { f.back() = std::byte{1}; }},
    };
    // A byte changed inside each section, its checksum left: the read without a keeper must notice
    // every one, and the read in place those it checks at open.
    for (const std::string name : {"vocabulary.bytes", "dl", "df.values", "idf.values", "tf.docs", "tf.ends", "tf.sizes",
                                   "tf.checksums", "tf.profile_fills"})
        table.push_back({"a byte of " + name + " changed", [name](Bytes& f, const Header& h) {
                             // Flips a bit in the section's first byte, so the section must not be
                             // empty. The header needs no resealing, as the data lies outside it.
                             f[get<std::uint64_t>(f, section(h, name).at + 1)] ^= std::byte{0x10};
                         }});
    // Damage behind valid checksums: only the structure checks can catch it.
    table.push_back({"tf.docs not ascending, resealed", [](Bytes& f, const Header& h) {
                         // Sets the first document to the second plus one: if the second is 1, the
                         // column starts 2, 1. This presumes that the first two entries belong to
                         // one term.
                         const std::size_t at = element_at<std::uint32_t>(f, h, "tf.docs", 0);
                         put<std::uint32_t>(f, at, get<std::uint32_t>(f, at + 4) + 1);
                         reseal_section(f, h, "tf.docs");
                     }});
    table.push_back({"a document past the vector's length, resealed", [](Bytes& f, const Header& h) {
                         put<std::uint32_t>(f, element_at<std::uint32_t>(f, h, "tf.docs", 0), 0x7FFFFFFF);
                         reseal_section(f, h, "tf.docs");
                     }});
    table.push_back({"tf.ends past tf.docs, resealed", [](Bytes& f, const Header& h) {
                         put<std::uint64_t>(f, element_at<std::uint64_t>(f, h, "tf.ends", 0), 1u << 30);
                         reseal_section(f, h, "tf.ends");
                     }});
    table.push_back({"tf.ends decreasing, resealed", [](Bytes& f, const Header& h) {
                         // With the second end at 0, below the first, the second column would have
                         // a negative length.
                         put<std::uint64_t>(f, element_at<std::uint64_t>(f, h, "tf.ends", 1), 0);
                         reseal_section(f, h, "tf.ends");
                     }});
    table.push_back({"a term id past the vocabulary, resealed", [](Bytes& f, const Header& h) {
                         put<std::uint32_t>(f, element_at<std::uint32_t>(f, h, "tf.terms", 0), 0xFFFFFF);
                         reseal_section(f, h, "tf.terms");
                     }});
    table.push_back({"vocabulary ends past its bytes, resealed", [](Bytes& f, const Header& h) {
                         // The ten terms have 29 characters together, so an end of 1048576 is far
                         // past their bytes.
                         put<std::uint64_t>(f, element_at<std::uint64_t>(f, h, "vocabulary.ends", 0), 1u << 20);
                         reseal_section(f, h, "vocabulary.ends");
                     }});
    table.push_back({"a profile index past the profiles, resealed", [](Bytes& f, const Header& h) {
                         put<std::uint32_t>(f, element_at<std::uint32_t>(f, h, "tf.profiles", 0), 1000);
                         reseal_section(f, h, "tf.profiles");
                     }});
    table.push_back({"a vector longer than the documents, resealed", [](Bytes& f, const Header& h) {
                         put<std::uint64_t>(f, element_at<std::uint64_t>(f, h, "tf.sizes", 0), 1u << 20);
                         reseal_section(f, h, "tf.sizes");
                     }});
    table.push_back({"dl shorter than the documents (count cut), resealed", [](Bytes& f, const Header& h) {
                         // The count is lowered before resealing, so the checksum is taken over
                         // the shortened section and agrees with it.
                         const Entry& e = section(h, "dl");
                         put<std::uint64_t>(f, e.at + 9, get<std::uint64_t>(f, e.at + 9) - 1);
                         reseal_section(f, h, "dl");
                     }});
    return table;
}

// Damage that only some files can carry (a coded model's tables and places).
std::vector<Damage> coded_damages() {
    // Kept apart because section() throws for a file without these sections; main adds them after
    // looking for tf.codes and freq.places.
    return {
        {"a code past its table, resealed", [](Bytes& f, const Header& h) {
             put<std::uint16_t>(f, element_at<std::uint16_t>(f, h, "tf.codes", 0), 0xFFFF);
             reseal_section(f, h, "tf.codes");
         }},
        {"a table index past the tables, resealed", [](Bytes& f, const Header& h) {
             put<std::uint32_t>(f, element_at<std::uint32_t>(f, h, "tf.tables", 0), 77);
             reseal_section(f, h, "tf.tables");
         }},
        {"a place past its row, resealed", [](Bytes& f, const Header& h) {
             // The longest document has seven tokens, so place 250 lies in no row.
             f[get<std::uint64_t>(f, section(h, "freq.places").at + 1)] = std::byte{250};
             reseal_section(f, h, "freq.places");
         }},
        {"table ends past the values, resealed", [](Bytes& f, const Header& h) {
             put<std::uint64_t>(f, element_at<std::uint64_t>(f, h, "tf.table_ends", 0), 1u << 20);
             reseal_section(f, h, "tf.table_ends");
         }},
    };
}

// The asking counterpart of section(), for sections a file may rightly lack.
bool has_section(const Header& h, const std::string& name) {
    for (const Entry& e : h.sections)
        if (e.name == name) return true;
    return false;
}

}  // namespace

int main() {
    Checks checks;
    std::vector<Saved> saved = saved_models();
    for (const Saved& s : saved) {
        const Header header = parse(s.file);
        // The intact file has to load in both modes first; otherwise the refusals below would
        // prove nothing about the damage.
        checks.run(s.name + ": the file as written", [&] {
            for (const bool in_place : {false, true})
                if (const auto refused = read(s.file, *s.model, in_place))
                    checks.expect(false, "refused: " + *refused);
        });
        const bool coded = has_section(header, "tf.codes") && has_section(header, "freq.places");
        std::vector<Damage> table = damages();
        if (coded)
            for (Damage& d : coded_damages()) table.push_back(std::move(d));
        for (const Damage& damage : table) {
            checks.run(s.name + ": " + damage.name, [&] {
                // A new copy for each damage, so that faults do not pile up and the parsed header
                // keeps fitting.
                Bytes file = s.file;
                damage.apply(file, header);
                // Read whole, every check runs: it must be refused. In place, the lists' checks wait
                // for first use: it must not crash.
                checks.expect(read(file, *s.model, false) != nullptr, "read whole without complaint");
                (void)read(file, *s.model, true);
            });
        }
        // Any byte changed, with the checksums made to agree: refused or read, never a crash.
        checks.run(s.name + ": bytes changed behind valid checksums", [&] {
            // The fixed seed repeats the same 400 changes on each run, so a failure can be
            // reproduced.
            Random random(0xF11E);
            for (int round = 0; round < 400; ++round) {
                Bytes file = s.file;
                const std::size_t at = random.below(file.size());
                // The mask runs from 1 to 255 and is not 0, so the byte really changes.
                file[at] ^= static_cast<std::byte>(1 + random.below(255));
                for (const Entry& e : header.sections) {
                    // Read from the intact file, because the changed byte may lie in the section
                    // table itself. When it lies in a section's data instead, the table in `file`
                    // is whole and reseal_section can rely on it.
                    const auto offset = get<std::uint64_t>(s.file, e.at + 1);
                    const auto length = get<std::uint64_t>(s.file, e.at + 9) * element_size(s.file, e);
                    if (at >= offset && at < offset + length) reseal_section(file, header, e.name);
                }
                // A change within the stored checksum is left standing, as resealing would just
                // undo it.
                if (at < header.length - 8) reseal_header(file, header.length);
                (void)read(file, *s.model, false);
                (void)read(file, *s.model, true);
            }
        });
    }
    return checks.exit_code();
}
