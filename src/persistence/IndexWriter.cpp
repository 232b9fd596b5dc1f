/*
 * Turns a model's snapshot, plus any attached sections, into an index file: a header that lists
 * members and sections, then the sections' bytes at aligned offsets with zeros between them.
 * Layout sorts the snapshot's entries into small header members and sections, using GroupLayout to
 * keep each group in its declared order. A Section holds a callback that produces its bytes, not
 * the bytes themselves, so large arrays are streamed from where they lie. write() runs each
 * callback twice, first to checksum and then to emit, since the header goes out ahead of the data
 * and must already hold the checksums. The callbacks therefore have to be repeatable, and the
 * model and attached bytes must stay alive and unchanged until write() returns.
 */
#include "persistence/IndexWriter.hpp"

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>

#include "core/util/Checksum.hpp"
#include "persistence/IndexSections.hpp"

namespace lexoran::persistence::index_file {

namespace {

// Chosen over the single-value overload for a span, because it is the more specialised template;
// otherwise the span object itself would be written.
template <class T>
std::span<const std::byte> bytes_of(std::span<const T> values) noexcept {
    return std::as_bytes(values);
}
// Views the value in place, in the host's byte order, so the value must outlive the returned span.
template <class T>
std::span<const std::byte> bytes_of(const T& value) noexcept {
    return std::as_bytes(std::span<const T>(&value, 1));
}

// Checksum and offset stay zero until write() fills them in: the checksum after the first run of
// `produce`, the offset once the header's length is known.
struct Section {
    std::string name;
    ElementType type;
    // Counts elements, not bytes; the byte size is this times element_size(type).
    std::uint64_t count;
    // Called twice by write(), so it must give the same bytes each time and must not consume what
    // it captured.
    std::function<void(const Sink&)> produce;
    std::uint64_t checksum = 0;
    std::uint64_t offset = 0;
};

// A value kept in the header itself. `doubles` carries f64 and f64_list, `integer` carries u32 and
// u64; the other one is left empty or zero.
struct Member {
    std::string name;
    MemberKind kind;
    std::vector<double> doubles;
    std::uint64_t integer = 0;
};

// One group's sections under `key`, set in any order and laid out in the order declared.
template <class Which, std::size_t N>
class GroupLayout {
public:
    GroupLayout(const SectionGroup<Which, N>& group, std::string key) : group_(group), key_(std::move(key)) {}

    // Captures only the view, so the array behind it must live until write() has emitted the
    // section.
    template <class T>
    void array(Which which, std::span<const T> values) {
        put<T>(which, values.size(), [values](const Sink& sink) { sink(bytes_of(values)); });
    }
    // For lists built locally: the vector moves into shared storage that the callback keeps alive,
    // and copies of the callback share it rather than copying the elements.
    template <class T>
    void owned(Which which, std::vector<T> values) {
        auto held = std::make_shared<std::vector<T>>(std::move(values));
        put<T>(which, held->size(), [held](const Sink& sink) { sink(bytes_of(std::span<const T>(*held))); });
    }
    // A section made of many pieces: `each(visit)` calls visit(span) for every piece in order.
    template <class T, class Each>
    void pieces(Which which, std::uint64_t count, Each each) {
        // `count` is the total number of elements over the pieces, given in advance; write()
        // throws if the pieces add up to something else. `each` is captured by value, but what it
        // refers to must outlive the layout.
        put<T>(which, count, [each](const Sink& sink) { each([&](std::span<const T> piece) { sink(bytes_of(piece)); }); });
    }
    // Elements of `type` rather than the declared one (places wider than u8).
    void put_as(Which which, ElementType type, std::uint64_t count, std::function<void(const Sink&)> produce) {
        // Skips the element size check in put(), so the caller must make `type` agree with the
        // bytes produced. Setting the same slot again replaces it.
        slots_[static_cast<std::size_t>(which)] = Section{group_[which].name(key_), type, count, std::move(produce)};
    }

    // Walks the slots by index, so sections come out in the declared order whatever order they
    // were set in. It moves them out, so call it once, after the last slot is set.
    void add_to(std::vector<Section>& sections) {
        for (std::optional<Section>& slot : slots_) {
            // A section without elements still has to be set: an unset slot means a forgotten one,
            // and is caught here rather than left out of the file.
            if (!slot) throw std::logic_error("an index section of '" + key_ + "' was not laid out");
            sections.push_back(std::move(*slot));
        }
    }

private:
    template <class T>
    void put(Which which, std::uint64_t count, std::function<void(const Sink&)> produce) {
        const ElementType type = group_[which].type;
        // Compares sizes only: std::byte passes for u8, but a mix-up between u64 and f64 would not
        // be noticed.
        if (element_size(type) != sizeof(T)) throw std::logic_error("index section written as elements of another size");
        put_as(which, type, count, std::move(produce));
    }

    const SectionGroup<Which, N>& group_;
    std::string key_;
    std::array<std::optional<Section>, N> slots_;
};

// Gathers what the file will hold. The order in which its methods are called is the order of the
// entries in the header and of the sections in the file.
class Layout {
public:
    std::vector<Section> sections;
    std::vector<Member> members;

    // Both lists are filled in one walk, so the value at index i belongs to the term at index i.
    void table(const std::string& key, const core::TermTable<double>& table) {
        std::vector<std::uint32_t> terms;
        std::vector<double> values;
        table.for_each([&](core::TermId id, double value) {
            terms.push_back(id);
            values.push_back(value);
        });
        GroupLayout group(kTableSections, key);
        group.owned(TableSection::terms, std::move(terms));
        group.owned(TableSection::values, std::move(values));
        group.add_to(sections);
    }

    void rows(const std::string& key, const core::DocTermMatrix& rows) {
        GroupLayout group(kRowsSections, key);
        group.array(RowsSection::ends, rows.row_ends());
        const auto entries = rows.all_entries();
        // The cast below reads each entry as two u32, so an entry must be exactly 8 bytes. The
        // section's count is then twice the number of entries: 3 entries give 6 elements, 24
        // bytes.
        static_assert(sizeof(core::TermCount) == 8);
        group.array(RowsSection::entries, std::span<const std::uint32_t>(reinterpret_cast<const std::uint32_t*>(entries.data()),
                                                                         entries.size() * 2));
        group.add_to(sections);
    }

    // Rows kept as places: each tf column's run in column order, so that a reader aligns them
    // with the columns it reads.
    void derived_rows(const std::string& key, const core::DerivedRows& rows, const core::TermTable<core::WeightColumn>& tf) {
        // The row count goes into the header as a member of its own, beside the two sections.
        members.push_back({key + ".rows", MemberKind::u64, {}, rows.rows});
        GroupLayout group(kDerivedRowsSections, key);
        group.array(DerivedRowsSection::counts, std::span<const std::uint32_t>(rows.counts));
        // Neighbouring columns whose places adjoin are joined into one run, to make fewer sink
        // calls. Columns at {0, 3}, {3, 2} and {10, 1} become the runs {0, 5} and {10, 1}, with a
        // total of 6.
        std::vector<core::PlaceRange> runs;
        std::uint64_t total = 0;
        tf.for_each([&](core::TermId id, const core::WeightColumn& column) {
            const std::uint64_t* begin = rows.starts.find(id);
            // Each column needs its places, even if it lists no documents; leaving one out would
            // shift the places of the columns after it.
            if (begin == nullptr) throw std::logic_error("a weight column has no places");
            const std::uint64_t count = column.docs().size();
            total += count;
            if (!runs.empty() && runs.back().begin + runs.back().count == *begin) runs.back().count += count;
            else runs.push_back({*begin, count});
        });
        // Runs count places while the stored span is cut in bytes, hence the factor `width`: at
        // width 2, the run {10, 1} is the 2 bytes from byte 20.
        const std::size_t width = rows.width;
        const auto places = rows.places.span();
        // The declared type is u8, so wider places need put_as; `total` counts places, not bytes.
        group.put_as(DerivedRowsSection::places, width == 1 ? ElementType::u8 : ElementType::u16, total,
                     [places, width, runs = std::move(runs)](const Sink& sink) {
                         for (const core::PlaceRange& run : runs)
                             sink(std::as_bytes(places.subspan(run.begin * width, run.count * width)));
                     });
        group.add_to(sections);
    }

    // The first walk records ids, sizes, profiles and ends; the second, over `held`, adds
    // checksums and code tables. Sections with one element per column, and the lists themselves,
    // follow the order of that first walk, which is what ties them together.
    void columns(const std::string& key, const core::TermTable<core::WeightColumn>& table) {
        std::vector<std::uint32_t> terms, profile_of;
        std::vector<std::uint64_t> sizes, ends;
        std::vector<const core::WeightColumn*> held;
        // Profiles are shared by address, not by content: two equal ones at different addresses
        // are stored twice. The map only looks up indices; the vector keeps first-seen order, so
        // the file does not depend on addresses.
        std::map<const core::SparseVector*, std::uint32_t> profile_index;
        std::vector<const core::SparseVector*> profiles;
        std::uint64_t end = 0;
        GroupLayout group(kColumnSections, key);
        table.for_each([&](core::TermId id, const core::WeightColumn& column) {
            terms.push_back(id);
            sizes.push_back(column.size());
            std::uint32_t profile = kNoProfile;
            if (const core::SparseVector* base = column.profile()) {
                // emplace leaves an existing entry alone, so `at` gives the first index either
                // way: columns using profiles A, B, A get 0, 1, 0, and two profiles are stored.
                const auto [at, added] = profile_index.emplace(base, static_cast<std::uint32_t>(profiles.size()));
                if (added) profiles.push_back(base);
                profile = at->second;
            }
            profile_of.push_back(profile);
            // A running total over the listed documents: columns with 3 and 2 documents get the
            // ends 3 and 5, so the second one's list is elements 3 and 4.
            end += column.docs().size();
            ends.push_back(end);
            // Points into the table, which must not change until write() is done.
            held.push_back(&column);
        });
        group.owned(ColumnSection::terms, std::move(terms));
        group.owned(ColumnSection::sizes, std::move(sizes));
        group.owned(ColumnSection::profiles, std::move(profile_of));
        group.owned(ColumnSection::ends, std::move(ends));
        std::vector<std::uint64_t> checksums;
        std::vector<std::uint32_t> table_of;
        std::map<const std::vector<double>*, std::uint32_t> table_index;
        std::vector<const std::vector<double>*> tables;
        std::uint64_t plain = 0, coded = 0;
        checksums.reserve(held.size());
        for (const core::WeightColumn* column : held) {
            // One checksum per column, besides the one for each whole section, so that a single
            // column can be checked by itself. It takes the documents first and then the weights
            // as stored; a check has to feed them in the same order.
            core::Checksum sum;
            sum.update(std::as_bytes(column->docs()));
            sum.update(column->coded() ? std::as_bytes(column->codes()) : std::as_bytes(column->plain_values()));
            checksums.push_back(sum.digest());
            std::uint32_t used_table = kNoTable;
            // Whether there is a table decides which total grows, while the callbacks below ask
            // coded(). The two must agree, or write() finds a section of unexpected size and
            // throws.
            if (const std::vector<double>* values = column->table()) {
                const auto [at, added] = table_index.emplace(values, static_cast<std::uint32_t>(tables.size()));
                if (added) tables.push_back(values);
                used_table = at->second;
                coded += column->codes().size();
            } else {
                plain += column->plain_values().size();
            }
            table_of.push_back(used_table);
        }
        group.owned(ColumnSection::checksums, std::move(checksums));
        group.owned(ColumnSection::tables, std::move(table_of));
        group.pieces<std::uint32_t>(ColumnSection::docs, end, [held](auto visit) {
            for (const core::WeightColumn* column : held) visit(column->docs());
        });
        // Plain and coded weights go to separate sections, each skipping the other's columns. With
        // 4 plain, 2 coded and 3 plain weights, `values` holds 7 and `codes` 2, and the third
        // column's weights start at 4 in `values`.
        group.pieces<double>(ColumnSection::values, plain, [held](auto visit) {
            for (const core::WeightColumn* column : held)
                if (!column->coded()) visit(column->plain_values());
        });
        group.pieces<std::uint16_t>(ColumnSection::codes, coded, [held](auto visit) {
            for (const core::WeightColumn* column : held)
                if (column->coded()) visit(column->codes());
        });
        std::vector<std::uint64_t> table_ends;
        std::uint64_t table_end = 0;
        // Each end includes its own table: tables of 3 and 4 values give 3 and 7.
        for (const std::vector<double>* values : tables) table_ends.push_back(table_end += values->size());
        group.owned(ColumnSection::table_ends, std::move(table_ends));
        group.pieces<double>(ColumnSection::table_values, table_end, [tables](auto visit) {
            for (const std::vector<double>* values : tables) visit(std::span<const double>(*values));
        });
        std::vector<std::uint64_t> profile_sizes, profile_ends;
        std::vector<double> fills;
        // Serves as the count for both profile_docs and profile_values, so a profile needs as many
        // values as documents.
        std::uint64_t listed = 0;
        for (const core::SparseVector* profile : profiles) {
            profile_sizes.push_back(profile->size);
            fills.push_back(profile->fill);
            listed += profile->docs.size();
            profile_ends.push_back(listed);
        }
        group.owned(ColumnSection::profile_sizes, std::move(profile_sizes));
        group.owned(ColumnSection::profile_fills, std::move(fills));
        group.owned(ColumnSection::profile_ends, std::move(profile_ends));
        group.pieces<std::uint32_t>(ColumnSection::profile_docs, listed, [profiles](auto visit) {
            for (const core::SparseVector* profile : profiles) visit(std::span<const std::uint32_t>(profile->docs));
        });
        group.pieces<double>(ColumnSection::profile_values, listed, [profiles](auto visit) {
            for (const core::SparseVector* profile : profiles) visit(std::span<const double>(profile->values));
        });
    
        group.add_to(sections);
    }

    void plain_array(const std::string& key, const std::vector<std::uint32_t>& values) {
        GroupLayout group(kArraySections, key);
        group.array(ArraySection::values, std::span<const std::uint32_t>(values));
        group.add_to(sections);
    }

    // An empty list repeats the end before it: lengths 2, 0, 3 give the ends 2, 2, 5. The callback
    // refers to `lists`, which must outlive the layout.
    void lists(const std::string& key, const model::U32Lists& lists) {
        std::vector<std::uint64_t> ends;
        std::uint64_t end = 0;
        for (const auto& list : lists) ends.push_back(end += list.size());
        GroupLayout group(kListsSections, key);
        group.owned(ListsSection::ends, std::move(ends));
        group.pieces<std::uint32_t>(ListsSection::values, end, [&lists](auto visit) {
            for (const auto& list : lists) visit(std::span<const std::uint32_t>(list));
        });
        group.add_to(sections);
    }

    // Terms are written by ascending id from 0, so a term's position is its id and ids need no
    // section. Ends count bytes: "cat" and "to" give 3 and 5.
    void vocabulary(const core::Vocabulary& vocabulary) {
        std::vector<std::uint64_t> ends;
        std::uint64_t end = 0;
        for (core::TermId id = 0; id < vocabulary.size(); ++id) {
            end += vocabulary.term(id).size();
            ends.push_back(end);
        }
        GroupLayout group(kVocabularySections, std::string(kVocabularyKey));
        group.owned(VocabularySection::ends, std::move(ends));
        group.pieces<std::byte>(VocabularySection::bytes, end, [&vocabulary](auto visit) {
            for (core::TermId id = 0; id < vocabulary.size(); ++id) visit(std::as_bytes(std::span(vocabulary.term(id))));
        });
        group.add_to(sections);
    }

    // Picks the form by the type the entry holds: scalars and lists of doubles go into the header,
    // the other kinds into sections named after the key.
    void add(const model::SnapshotEntry& entry) {
        const std::string key = entry.key;
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, double>) {
                    members.push_back({key, MemberKind::f64, {value}, 0});
                } else if constexpr (std::is_same_v<T, std::uint32_t>) {
                    members.push_back({key, MemberKind::u32, {}, value});
                } else if constexpr (std::is_same_v<T, std::size_t>) {
                    members.push_back({key, MemberKind::u64, {}, value});
                } else if constexpr (std::is_same_v<T, const std::vector<double>*>) {
                    // Copied into the member, unlike the arrays below, which are mostly viewed in
                    // place.
                    members.push_back({key, MemberKind::f64_list, *value, 0});
                } else if constexpr (std::is_same_v<T, const std::vector<std::uint32_t>*>) {
                    plain_array(key, *value);
                } else if constexpr (std::is_same_v<T, const model::U32Lists*>) {
                    lists(key, *value);
                } else if constexpr (std::is_same_v<T, model::TermTableView<double>>) {
                    table(key, *value.table);
                } else if constexpr (std::is_same_v<T, model::TermTableView<core::WeightColumn>>) {
                    columns(key, *value.table);
                } else if constexpr (std::is_same_v<T, model::DocTermView>) {
                    rows(key, *value.rows);
                } else if constexpr (std::is_same_v<T, model::DerivedRowsView>) {
                    derived_rows(key, *value.rows, *value.tf);
                } else if constexpr (std::is_same_v<T, model::FieldTermTablesView>) {
                    // The number of fields is stored so that the numbered keys can be found again:
                    // key "x" with 2 fields gives the member x.count = 2 and tables under x.0 and
                    // x.1. The next case does the same with rows.
                    members.push_back({key + ".count", MemberKind::u64, {}, value.tables->size()});
                    for (std::size_t f = 0; f < value.tables->size(); ++f)
                        table(key + "." + std::to_string(f), (*value.tables)[f]);
                } else if constexpr (std::is_same_v<T, model::FieldDocTermView>) {
                    members.push_back({key + ".count", MemberKind::u64, {}, value.fields->size()});
                    for (std::size_t f = 0; f < value.fields->size(); ++f)
                        rows(key + "." + std::to_string(f), (*value.fields)[f]);
                }
            },
            entry.value);
    }
};

// Appends values back to back without padding, so a field may lie at any offset and has to be
// copied out rather than read through a typed pointer.
class HeaderBytes {
public:
    std::vector<std::byte> bytes;
    template <class T>
    void put(T value) {
        const auto raw = bytes_of(value);
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    }
    // The length comes first, in 4 bytes if `wide` and otherwise 2, with no terminator after the
    // text.
    void put_name(const std::string& name, bool wide) {
        if (wide) put(static_cast<std::uint32_t>(name.size()));
        else put(static_cast<std::uint16_t>(name.size()));
        const auto raw = std::as_bytes(std::span(name));
        bytes.insert(bytes.end(), raw.begin(), raw.end());
    }
};

// Rounds up to a multiple of kAlignment and leaves a multiple as it is: with an alignment of 64,
// 130 would give 192 and 128 stay 128.
std::uint64_t aligned(std::uint64_t offset) noexcept { return (offset + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

// Nothing reaches `sink` until the layout, checksums and offsets are settled, so an error found
// while preparing leaves no partial output.
void write(const model::Base& model, const std::string& class_name, const Sink& sink,
           const std::function<void(std::uint64_t)>& on_length, std::span<const AttachedSection> attached) {
    check_attached(attached);
    // The snapshot's entries refer to the model's own tables, so both must last through the final
    // loop.
    const model::Snapshot snapshot = model.snapshot(model::Extent::whole_object);
    Layout layout;
    // The vocabulary comes first in the file, then the snapshot's sections, then the attached
    // ones.
    layout.vocabulary(model.vocabulary());
    for (const model::SnapshotEntry& entry : snapshot) layout.add(entry);
    for (const AttachedSection& section : attached)
        layout.sections.push_back(Section{section.name, section.type, section.count(),
                                          [bytes = section.bytes](const Sink& to) { to(bytes); }});

    // First run of the callbacks: the bytes go only into the checksum and the size count.
    for (Section& section : layout.sections) {
        core::Checksum sum;
        std::uint64_t written = 0;
        section.produce([&](std::span<const std::byte> piece) {
            sum.update(piece);
            written += piece.size();
        });
        // The offsets are computed from `count`, so a wrong size here would misplace the sections
        // that follow.
        if (written != section.count * element_size(section.type))
            throw std::logic_error("index section '" + section.name + "' produced an unexpected size");
        section.checksum = sum.digest();
    }

    // The header's length depends only on names and counts, so it is laid out twice: once to
    // learn where the sections start, once with their offsets.
    auto header_with = [&](std::uint64_t file_length) {
        HeaderBytes header;
        for (const unsigned char byte : kMagic) header.put(static_cast<std::byte>(byte));
        header.put(kVersion);
        header.put(std::uint32_t{0});  // header length, set below
        header.put(file_length);
        header.put_name(class_name, true);
        header.put(static_cast<std::uint32_t>(layout.members.size()));
        for (const Member& member : layout.members) {
            header.put_name(member.name, false);
            header.put(static_cast<std::uint8_t>(member.kind));
            switch (member.kind) {
                case MemberKind::f64:
                    // A scalar is written with a count of 1, so it has the same shape as a list:
                    // name, kind, count, values.
                    header.put(std::uint32_t{1});
                    header.put(member.doubles[0]);
                    break;
                case MemberKind::u32:
                    header.put(std::uint32_t{1});
                    header.put(static_cast<std::uint32_t>(member.integer));
                    break;
                case MemberKind::u64:
                    header.put(std::uint32_t{1});
                    header.put(member.integer);
                    break;
                case MemberKind::f64_list:
                    header.put(static_cast<std::uint32_t>(member.doubles.size()));
                    for (const double v : member.doubles) header.put(v);
                    break;
            }
        }
        header.put(static_cast<std::uint32_t>(layout.sections.size()));
        for (const Section& section : layout.sections) {
            header.put_name(section.name, false);
            header.put(static_cast<std::uint8_t>(section.type));
            header.put(section.offset);
            header.put(section.count);
            header.put(section.checksum);
        }
        // The 8 added bytes are the header checksum, not yet appended: 100 bytes so far give a
        // length of 108.
        const auto length = static_cast<std::uint32_t>(header.bytes.size() + 8);
        // Byte 12 is where the zero length was put, behind the magic bytes and the version;
        // changing the size of either moves it.
        std::memcpy(header.bytes.data() + 12, &length, 4);
        // Covers the header bytes before it, the length included, so the length must be patched in
        // first.
        header.put(core::Checksum::of(header.bytes));
        return header.bytes;
    };
    // Offsets and file length are still zero here, and only the size of the result is used.
    const std::uint64_t header_length = header_with(0).size();
    std::uint64_t end = header_length;
    for (Section& section : layout.sections) {
        // With a 300-byte header and an alignment of 64, the first section starts at 320; if it
        // holds 10 u32 it ends at 360, and the next starts at 384. Nothing is padded after the
        // last section, so the final `end` is the file's length.
        section.offset = aligned(end);
        end = section.offset + section.count * element_size(section.type);
    }
    const std::vector<std::byte> header = header_with(end);
    // Called once, ahead of the first piece, so that the receiver can make room.
    if (on_length) on_length(end);

    // One alignment's worth of zeros is enough, as rounding up skips fewer than kAlignment bytes.
    static constexpr std::byte kZeros[kAlignment] = {};
    std::uint64_t at = 0;
    sink(header);
    at += header.size();
    for (const Section& section : layout.sections) {
        // The piece is empty when the previous section already ended on a boundary, so a sink must
        // accept empty pieces.
        sink(std::span<const std::byte>(kZeros, section.offset - at));
        section.produce(sink);
        // Repeats the sum that set the offsets, which keeps `at` equal to the bytes sent so far.
        at = section.offset + section.count * element_size(section.type);
    }
}

// Reserves the full length as soon as it is known, so the string does not regrow while pieces are
// appended.
std::string serialized(const model::Base& model, const std::string& class_name) {
    std::string bytes;
    write(
        model, class_name,
        [&](std::span<const std::byte> piece) { bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size()); },
        [&](std::uint64_t length) { bytes.reserve(length); });
    return bytes;
}

const char* type_name(ElementType type) noexcept {
    switch (type) {
        case ElementType::u8: return "u8";
        case ElementType::u16: return "u16";
        case ElementType::u32: return "u32";
        case ElementType::u64: return "u64";
        case ElementType::f64: return "f64";
        case ElementType::i64: return "i64";
    }
    // Reached for a value outside the enumeration, such as one cast from a raw byte, so the result
    // is never null. With no default case, a compiler can warn when a new enumerator is not
    // handled.
    return "unknown";
}

// Treats a value outside the enumeration as type_name() does.
const char* kind_name(MemberKind kind) noexcept {
    switch (kind) {
        case MemberKind::f64: return "f64";
        case MemberKind::u32: return "u32";
        case MemberKind::u64: return "u64";
        case MemberKind::f64_list: return "list of f64";
    }
    return "unknown";
}

}  // namespace lexoran::persistence::index_file
