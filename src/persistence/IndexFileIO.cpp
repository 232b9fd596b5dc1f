/*
 * Joins the index writer and reader to Python's file objects and interpreter lock. When saving,
 * write_replacing supplies the file and with_model the model, and the bytes pass from the writer
 * through a block buffer to the descriptor. Loading has two steps: constructing Opened checks the
 * header, and read() then checks the class and converts the members, both with the lock released.
 */
#include "persistence/IndexFileIO.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "persistence/IndexReader.hpp"
#include "persistence/OsError.hpp"
#include "persistence/IndexWriter.hpp"
#include "persistence/PickleChannel.hpp"
#include "persistence/ReplacingWrite.hpp"

namespace lexoran::persistence::index_file {

namespace {

// Writes to a file descriptor in blocks, with no Python involved (the interpreter lock is not
// held while the object is read). A failed write remembers errno and stops the writing.
struct WriteFailed {
    int error;
};

class DescriptorSink {
public:
    explicit DescriptorSink(int fd) : fd_(fd) { block_.reserve(kBlock); }
    void operator()(std::span<const std::byte> bytes) {
        while (!bytes.empty()) {
            const std::size_t taken = std::min(bytes.size(), kBlock - block_.size());
            block_.insert(block_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
            bytes = bytes.subspan(taken);
            if (block_.size() == kBlock) finish();
        }
    }
    // Runs for each full block, and once more from save for the remainder; the block is emptied
    // only after the whole of it is written.
    void finish() {
        std::span<const std::byte> left(block_);
        while (!left.empty()) {
            const ssize_t written = ::write(fd_, left.data(), left.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                throw WriteFailed{errno};
            }
            left = left.subspan(static_cast<std::size_t>(written));
        }
        block_.clear();
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    int fd_;
    std::vector<std::byte> block_;
};

void check_class(const Reader& reader, const std::string& class_name) {
    if (reader.class_name() != class_name)
        throw std::invalid_argument("index file holds a " + reader.class_name() + " object, not " + class_name);
}

}  // namespace

void save(const std::string& class_name, const std::string& filepath, const ModelAccess& with_model) {
    write_replacing(channel::path_object(filepath), [&](const py::object& file) {
        // The writes below go straight to the descriptor, so anything still in the file object's
        // own buffer has to go out first.
        file.attr("flush")();
        const int fd = file.attr("fileno")().cast<int>();
        int failure = 0;
        with_model([&](const model::Base& model) {
            DescriptorSink sink(fd);
            try {
                index_file::write(model, class_name, [&](std::span<const std::byte> bytes) { sink(bytes); });
                sink.finish();
            } catch (const WriteFailed& failed) {
                // Only the number is kept here: raising a Python error needs the interpreter lock,
                // which is not held while the model is read.
                failure = failed.error;
            }
        });
        if (failure != 0) raise_os_error(failure);  // as the file object's own write would report it
    });
}

namespace {

Reader checked_header(std::span<const std::byte> bytes) {
    const py::gil_scoped_release unlocked;
    return Reader(bytes);
}

}  // namespace

// reader_ is built from file_, so file_ has to be declared before it in the class.
Opened::Opened(std::shared_ptr<const FileBytes> file) : file_(std::move(file)), reader_(checked_header(file_->bytes())) {}

Opened::Opened(std::span<const std::byte> bytes) : reader_(checked_header(bytes)) {}

model::LoadedMembers Opened::read(const model::Base& model, const std::string& class_name) {
    const py::gil_scoped_release unlocked;
    check_class(reader_, class_name);
    // Without a keeper the reader copies what it converts; a mapping passed as keeper lets large
    // arrays view it and have their checks put off.
    const bool keep_mapped = file_ != nullptr && file_->mapped();
    return reader_.read(model.file_keys(model::Extent::whole_object),
                        keep_mapped ? std::shared_ptr<const void>(file_) : nullptr);
}

}  // namespace lexoran::persistence::index_file
