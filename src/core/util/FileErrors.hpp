#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace lexoran::core {

// The kinds of file an object is saved as.
enum class FileKind : std::uint8_t { model_file, index_file };

// Contents of a file refused (ValueError in Python): which kind of file, what part of it, and
// what is wrong there. The message is composed from these, one shape per part.
struct FileError : std::invalid_argument {
    enum class Part : std::uint8_t {
        whole,    // "index file: <detail>"
        member,   // "index file: freq: <detail>"
        key,      // "model file: \"tf\" <detail>"
        section,  // "index file section 'tf.docs': <detail>"
    };

    FileError(FileKind file_kind, Part file_part, std::string name, std::string what_is_wrong)
        : std::invalid_argument(compose(file_kind, file_part, name, what_is_wrong)),
          kind(file_kind),
          part(file_part),
          member(std::move(name)),
          detail(std::move(what_is_wrong)) {}

    // The same failure, met while reading another kind of file: the model's own checks cannot
    // tell which kind they judge.
    FileError in(FileKind other) const { return FileError(other, part, member, detail); }

    FileKind kind;
    Part part;
    std::string member;  // the key, member or section; empty for the whole file
    std::string detail;

private:
    static std::string compose(FileKind kind, Part part, const std::string& name, const std::string& detail) {
        const std::string file = kind == FileKind::model_file ? "model file" : "index file";
        switch (part) {
            case Part::member: return file + ": " + name + ": " + detail;
            case Part::key: return file + ": \"" + name + "\" " + detail;
            case Part::section: return file + " section '" + name + "': " + detail;
            case Part::whole: break;
        }
        return file + ": " + detail;
    }
};

// Runs `work`, naming the index file's `member` in the std::invalid_argument it raises (checks
// of a file's contents put off until first use, or only possible then).
template <class Work>
auto naming_index_member(const std::string& member, Work&& work) {
    try {
        return work();
    } catch (const std::invalid_argument& error) {
        throw FileError(FileKind::index_file, FileError::Part::member, member, error.what());
    }
}

// Runs `work`, which restores or saves a whole object as an index file: the model's checks that
// word their failures for model files are told they judged an index file.
template <class Work>
auto as_index_file(Work&& work) {
    try {
        return work();
    } catch (const FileError& error) {
        if (error.kind != FileKind::model_file) throw;
        throw error.in(FileKind::index_file);
    }
}

}  // namespace lexoran::core
