/*
 * Works out which kind of lexoran file a path or an unpickled dict is, and words that as a hint
 * for a loader's error. identify_file looks at the leading bytes first: the index magic leads to
 * the class name in the header, while a pickle start can lead to unpickling and on to
 * identify_contents, which compares the dict's keys with those of each model class.
 * wrong_file_note then weighs the result against what the loader expected and gives a sentence, or
 * an empty string when there is nothing to add.
 */
#include "binding/files/FileIdentity.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "binding/files/PickleChannel.hpp"
#include "model/BM11.hpp"
#include "model/BM15.hpp"
#include "model/BM25.hpp"
#include "model/BM25F.hpp"
#include "model/BM25L.hpp"
#include "model/BM25Plus.hpp"
#include "model/BM25T.hpp"
#include "model/TfIdf.hpp"
#include "persistence/IndexLayout.hpp"

namespace lexoran::binding::files {

namespace {

using Kind = FileIdentity::Kind;

template <class Model>
std::unique_ptr<model::Base> make() {
    return std::make_unique<Model>();
}

// The classes that write model files (a plain Base writes none).
constexpr std::pair<const char*, std::unique_ptr<model::Base> (*)()> kModelClasses[] = {
    {"TFIDF", make<model::TFIDF>}, {"BM25", make<model::BM25>},   {"BM11", make<model::BM11>},
    {"BM15", make<model::BM15>},   {"BM25L", make<model::BM25L>}, {"BM25Plus", make<model::BM25Plus>},
    {"BM25T", make<model::BM25T>}, {"BM25F", make<model::BM25F>}};

// Index file header: magic (8), version (4), header length (4), file length (8), then the class
// name's length (4) and the name (docs/index-format.md).
constexpr std::size_t kClassNameAt = 24;
constexpr std::size_t kLongestClassName = 32;

bool known_class(const std::string& name) {
    // Base is missing from kModelClasses because it writes no model files, but an index file
    // header may still name it.
    if (name == "Base") return true;
    for (const auto& entry : kModelClasses)
        if (name == entry.first) return true;
    return false;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    // Three names come out as "A, B or C", two as "A or B", and one stands alone.
    for (std::size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return out;
}

}  // namespace

FileIdentity identify_contents(const py::dict& contents) {
    std::set<std::string> keys;
    // Keys that are not strings are skipped, so they neither help nor prevent a match.
    for (const auto& item : contents)
        if (PyUnicode_Check(item.first.ptr())) keys.insert(item.first.cast<std::string>());
    if (keys == std::set<std::string>{"corpus"}) return {Kind::corpus_file, {}};
    FileIdentity found;
    for (const auto& [name, make_model] : kModelClasses) {
        std::set<std::string> wanted;
        for (const model::FileKey& key : make_model()->file_keys()) wanted.insert(key.key);
        // The key sets must be equal: one missing or extra key rules a class out. Classes that
        // share the same keys are all listed, in table order.
        if (wanted == keys) found.classes.push_back(name);
    }
    if (!found.classes.empty()) found.kind = Kind::model_file;
    return found;
}

FileIdentity identify_file(const std::string& filepath, bool read_pickle) {
    try {
        std::ifstream in(filepath, std::ios::binary);
        // Room for 24 + 4 + 32 = 60 bytes. A shorter file leaves got smaller, so each test below
        // checks got before relying on the bytes.
        char head[kClassNameAt + 4 + kLongestClassName] = {};
        in.read(head, sizeof head);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got >= 8 && std::memcmp(head, persistence::index_file::kMagic, 8) == 0) {
            FileIdentity found{Kind::index_file, {}};
            std::uint32_t length = 0;
            if (got >= kClassNameAt + 4) std::memcpy(&length, head + kClassNameAt, 4);
            // The whole name must lie within the bytes read: "BM25" has length 4 and needs got to
            // be at least 32. A header cut off before the length leaves it 0, and no name is
            // taken.
            if (length > 0 && kClassNameAt + 4 + length <= got) {
                const std::string name(head + kClassNameAt + 4, length);
                // An unrecognised name is dropped and the file still counts as an index file, so
                // the note never suggests a class that does not exist.
                if (known_class(name)) found.classes.push_back(name);
            }
            return found;
        }
        // Pickles of protocol 2 and higher start with PROTO.
        if (got == 0 || static_cast<unsigned char>(head[0]) != 0x80 || !read_pickle) return {};
        in.clear();  // a file shorter than the head read above ended it
        in.seekg(0, std::ios::end);
        const auto size = static_cast<std::size_t>(in.tellg());
        in.close();
        // Tested before unpickling, which would load the whole file; a pickle of exactly 64 MiB is
        // still read.
        if (size > kLargestIdentifiedPickle) return {Kind::large_pickle, {}};
        return identify_contents(channel::read(filepath));
    } catch (py::error_already_set&) {
    } catch (const std::exception&) {
    }
    // Also reached after a caught exception: the loader is already reporting its own error, and a
    // failure here must not replace it.
    return {};
}

std::string wrong_file_note(const FileIdentity& found, Expected expected, const std::string& class_name) {
    const char* wanted = expected == Expected::model_file    ? "a model file"
                         : expected == Expected::corpus_file ? "a corpus file"
                                                             : "an index file";
    // Where several classes share the keys, the suggested call uses the first of them.
    const std::string first = found.classes.empty() ? "" : found.classes.front();
    switch (found.kind) {
        case Kind::unknown: return "";
        case Kind::index_file:
            if (expected == Expected::index_file) {
                if (class_name.empty() || first.empty() || first == class_name) return "";
                return "This index file holds a " + first + ": open it with lexoran.load_index(path), which makes a " +
                       first + ", or with lexoran." + first + "().load_index(path).";
            }
            return "This is a lexoran index file" + (first.empty() ? "" : " of a " + first) + ", not " + wanted +
                   ": open it with lexoran.load_index(path)" +
                   (first.empty() ? "" : " or lexoran." + first + "().load_index(path)") + ".";
        case Kind::model_file: {
            // Any class among the matches will do, since the keys alone cannot tell such classes
            // apart.
            if (expected == Expected::model_file &&
                std::find(found.classes.begin(), found.classes.end(), class_name) != found.classes.end())
                return "";
            const std::string what = expected == Expected::model_file ? "of " + class_name : std::string(wanted);
            return "This is a model file of " + joined(found.classes) + " (written by save_model), not " + what +
                   ": load it with lexoran." + first + "().load_model(path).";
        }
        case Kind::corpus_file:
            if (expected == Expected::corpus_file) return "";
            return std::string("This is a corpus file (written by save_corpus), not ") + wanted +
                   ": read it with load_corpus(path).";
        case Kind::large_pickle:
            // A pickle this large was not opened, so it may be just what a model or corpus loader
            // expected; only an index loader can be sure it is wrong.
            if (expected != Expected::index_file) return "";
            return "This file is a pickle, not an index file: a model file (written by save_model) is read by "
                   "load_model(path), a corpus file (written by save_corpus) by load_corpus(path).";
    }
    return "";
}

}  // namespace lexoran::binding::files
