#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "model/Base.hpp"
#include "persistence/FileBytes.hpp"
#include "persistence/IndexReader.hpp"

// Index files on disk and as bytes (pickling): the Python side of the index format.
namespace lexoran::binding::files::index_file {

namespace py = pybind11;

// Runs work(model) with the model guarded as its owner requires (without the interpreter lock).
using ModelAccess = std::function<void(const std::function<void(const model::Base& model)>& work)>;

// Writes a new file beside `filepath` and renames it over the target only once complete. The
// object is read through `with_model`, straight into the file: nothing of its size is copied.
// `attached` sections follow the object's (refused names raise ValueError before any file is made).
void save(const std::string& class_name, const std::string& filepath, const ModelAccess& with_model,
          std::span<const persistence::index_file::AttachedSection> attached = {});

// A file's bytes, mapped or read (with the interpreter lock released while reading); OSError
// naming the path, as open would, where the system refuses.
std::shared_ptr<const persistence::FileBytes> map_file(const std::string& filepath);
std::shared_ptr<const persistence::FileBytes> read_file(const std::string& filepath);

// An index file (or its bytes) whose header is checked (ValueError for anything that is not one),
// so that the class it holds is known before anything is converted; both with the interpreter
// lock released.
class Opened {
public:
    // Mapped bytes are viewed in place by the large arrays, which keep them alive; read bytes are
    // copied and let go with this object.
    explicit Opened(std::shared_ptr<const persistence::FileBytes> file);
    // Bytes that outlive this object (a pickled state); copied.
    explicit Opened(std::span<const std::byte> bytes);

    const std::string& class_name() const noexcept { return reader_.class_name(); }

    // Converts the members `model` holds (ValueError where the file holds another class than
    // `class_name`, or is damaged). Once only.
    model::LoadedMembers read(const model::Base& model, const std::string& class_name);
    // The sections under the reserved prefixes (see Reader::attached), with the interpreter lock
    // released while checksums are checked.
    std::vector<persistence::index_file::AttachedSection> attached(const std::function<bool(const std::string&)>& unchecked);
    std::uint64_t checksum(const std::string& name) const { return reader_.checksum(name); }
    // The bytes the sections view; null for bytes that are not a file's.
    const std::shared_ptr<const persistence::FileBytes>& file() const noexcept { return file_; }

private:
    std::shared_ptr<const persistence::FileBytes> file_;
    persistence::index_file::Reader reader_;
};

}  // namespace lexoran::binding::files::index_file
