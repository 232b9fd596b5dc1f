#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/text/Vocabulary.hpp"
#include "model/Snapshot.hpp"
#include "persistence/AttachedSections.hpp"
#include "persistence/IndexLayout.hpp"
#include "persistence/IndexSections.hpp"

namespace lexoran::persistence::index_file {

// An index file's bytes, checked before anything is trusted: every failure raises ValueError
// saying what is wrong and where.
class Reader {
public:
    // Checks the header: magic bytes, version, header checksum, file length, names listed once,
    // and that every section lies inside the file, aligned and apart from the others.
    explicit Reader(std::span<const std::byte> file);

    const std::string& class_name() const noexcept { return class_name_; }

    // Converts the members `keys` names, checking every section's checksum and structure, and the
    // padding. With a `keeper` the large arrays (weights, term counts) view the file's bytes,
    // which it holds alive, and are checked on first use; without one everything is checked now
    // and copied.
    model::LoadedMembers read(const std::vector<model::FileKey>& keys, const std::shared_ptr<const void>& keeper);

    // The sections under the reserved prefixes, in the order of the section table, viewing the
    // file's bytes; each one's checksum is checked now unless `unchecked(name)` (whose caller
    // then checks its bytes itself, against checksum()). Raises ValueError naming the section.
    std::vector<AttachedSection> attached(const std::function<bool(const std::string&)>& unchecked);
    // A section's checksum as listed in the section table.
    std::uint64_t checksum(const std::string& name) const;

private:
    struct Section {
        std::string name;
        ElementType type;
        std::uint64_t offset;
        std::uint64_t count;
        std::uint64_t checksum;
    };
    struct Member {
        std::string name;
        MemberKind kind;
        std::uint64_t offset;  // of the elements
        std::uint32_t count;
    };

    // Every byte outside the header and the sections is padding, and zero: nothing unchecked may
    // differ between two files that read the same.
    void check_padding() const;
    // The elements of `key`'s section of that kind; its checksum is checked now unless the file
    // is `mapped` and the section's user checks it on first use (with checksum()).
    template <class T>
    std::span<const T> array(const std::string& key, const SectionKind& kind, bool mapped = false);
    // A section's bytes, whose elements are of `type`; `verify`: its checksum is checked now.
    std::span<const std::byte> section_bytes(const std::string& name, ElementType type, bool verify);
    const Section* find(const std::string& name) const noexcept;
    const Member& member(const std::string& name, MemberKind kind) const;
    double f64(const std::string& name) const;
    std::uint64_t integer(const std::string& name, MemberKind kind) const;
    std::vector<double> f64_list(const std::string& name) const;

    const core::Vocabulary& vocabulary();
    core::TermDoubles table(const std::string& key);
    // `may_derive`: the rows may be kept as places in tf's columns (freq's, not field_freq's).
    core::DocTermRows rows(const std::string& key, const std::shared_ptr<const void>& keeper, bool may_derive);
    core::DocTermRows derived_rows(const std::string& key, const std::shared_ptr<const void>& keeper);
    core::TermColumns columns(const std::string& key, const std::shared_ptr<const void>& keeper);
    model::U32Lists lists(const std::string& key);
    model::MemberValue value(const model::FileKey& key, const std::shared_ptr<const void>& keeper);

    std::span<const std::byte> file_;
    std::uint64_t header_length_ = 0;
    std::string class_name_;
    std::vector<Member> members_;
    std::vector<Section> sections_;
    std::vector<std::uint8_t> verified_;  // by section
    core::Vocabulary vocabulary_;
    bool vocabulary_read_ = false;
};

}  // namespace lexoran::persistence::index_file
