/*
 * Writes a model to an index file and opens such files for loading, either mapped or read into
 * memory. Saving streams the model through a descriptor sink inside write_replacing. For loading,
 * map_file or read_file supplies the bytes, Opened parses the header once, and its read and
 * attached methods then draw on that one reader. Parsing and loading run with the interpreter lock
 * released.
 */
#include "binding/files/IndexFileIO.hpp"

#include "binding/files/OsError.hpp"
#include "binding/files/PickleChannel.hpp"
#include "binding/files/ReplacingWrite.hpp"
#include "persistence/DescriptorSink.hpp"
#include "persistence/IndexWriter.hpp"

namespace lexoran::binding::files::index_file {

namespace {

using persistence::index_file::Reader;

void check_class(const Reader& reader, const std::string& class_name) {
    if (reader.class_name() != class_name)
        throw std::invalid_argument("index file holds a " + reader.class_name() + " object, not " + class_name);
}

// Runs `open` and reports a refusal as the OSError open would raise.
template <class Open>
std::shared_ptr<const persistence::FileBytes> opening(Open&& open) {
    try {
        return open();
    } catch (const persistence::PathError& refused) {
        // Decoded with the filesystem encoding, so a path that is not valid UTF-8 can still appear
        // in the error.
        const py::object path = py::reinterpret_steal<py::object>(
            PyUnicode_DecodeFSDefaultAndSize(refused.path.data(), static_cast<Py_ssize_t>(refused.path.size())));
        if (!path) throw py::error_already_set();
        raise_os_error(refused.error_number, path);
    }
}

Reader checked_header(std::span<const std::byte> bytes) {
    const py::gil_scoped_release unlocked;
    return Reader(bytes);
}

}  // namespace

void save(const std::string& class_name, const std::string& filepath, const ModelAccess& with_model,
          std::span<const persistence::index_file::AttachedSection> attached) {
    // Runs ahead of write_replacing, so whatever it throws comes before any file work starts.
    persistence::index_file::check_attached(attached);
    write_replacing(channel::path_object(filepath), [&](const py::object& file) {
        // The sink writes straight to the descriptor, past the Python object's buffer; anything
        // left in that buffer would land after the sink's bytes.
        file.attr("flush")();
        const int fd = file.attr("fileno")().cast<int>();
        int failure = 0;
        with_model([&](const model::Base& model) {
            persistence::DescriptorSink sink(fd);
            try {
                persistence::index_file::write(
                    model, class_name, [&](std::span<const std::byte> bytes) { sink(bytes); }, {}, attached);
                sink.finish();
            } catch (const persistence::WriteFailed& failed) {
                // Only the error number leaves the callback; the Python exception is raised once
                // with_model has returned, still inside write_replacing's callback.
                failure = failed.error;
            }
        });
        if (failure != 0) raise_os_error(failure);  // as the file object's own write would report it
    });
}

std::shared_ptr<const persistence::FileBytes> map_file(const std::string& filepath) {
    return opening([&] { return persistence::FileBytes::map(filepath); });
}

std::shared_ptr<const persistence::FileBytes> read_file(const std::string& filepath) {
    return opening([&] {
        // A large file takes a while: other threads run meanwhile, and Ctrl-C stops the reading.
        const py::gil_scoped_release unlocked;
        return persistence::FileBytes::read(filepath, [] {
            const py::gil_scoped_acquire acquire;
            // The exception passes through opening unchanged, since that catches only PathError.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        });
    });
}

// reader_ is built from file_, so the class must declare file_ first.
Opened::Opened(std::shared_ptr<const persistence::FileBytes> file)
    : file_(std::move(file)), reader_(checked_header(file_->bytes())) {}

Opened::Opened(std::span<const std::byte> bytes) : reader_(checked_header(bytes)) {}

model::LoadedMembers Opened::read(const model::Base& model, const std::string& class_name) {
    const py::gil_scoped_release unlocked;
    // Comes before the read, so a file of another class fails without its members being loaded.
    check_class(reader_, class_name);
    // Only a mapping is handed on as an owner, letting it outlive this object; for other bytes the
    // reader gets null.
    const bool keep_mapped = file_ != nullptr && file_->mapped();
    return reader_.read(model.file_keys(model::Extent::whole_object),
                        keep_mapped ? std::shared_ptr<const void>(file_) : nullptr);
}

std::vector<persistence::index_file::AttachedSection> Opened::attached(
    const std::function<bool(const std::string&)>& unchecked) {
    const py::gil_scoped_release unlocked;
    return reader_.attached(unchecked);
}

}  // namespace lexoran::binding::files::index_file
