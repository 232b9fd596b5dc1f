#include "persistence/IndexFileIO.hpp"

#include <vector>

#include "persistence/IndexReader.hpp"
#include "persistence/IndexWriter.hpp"
#include "persistence/PickleChannel.hpp"
#include "persistence/ReplacingWrite.hpp"

namespace lexoran::persistence::index_file {

namespace {

// Collects the bytes in blocks, handing each full block to `flush`.
class BlockSink {
public:
    explicit BlockSink(std::function<void(std::span<const std::byte>)> flush) : flush_(std::move(flush)) {
        block_.reserve(kBlock);
    }
    void operator()(std::span<const std::byte> bytes) {
        while (!bytes.empty()) {
            const std::size_t taken = std::min(bytes.size(), kBlock - block_.size());
            block_.insert(block_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
            bytes = bytes.subspan(taken);
            if (block_.size() == kBlock) finish();
        }
    }
    void finish() {
        if (!block_.empty()) flush_(block_);
        block_.clear();
    }

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    std::function<void(std::span<const std::byte>)> flush_;
    std::vector<std::byte> block_;
};

void check_class(const Reader& reader, const std::string& class_name) {
    if (reader.class_name() != class_name)
        throw std::invalid_argument("index file holds a " + reader.class_name() + " object, not " + class_name);
}

}  // namespace

void save(const model::Base& model, const std::string& class_name, const std::string& filepath) {
    write_replacing(channel::path_object(filepath), [&](const py::object& file) {
        const py::object write = file.attr("write");
        BlockSink sink([&](std::span<const std::byte> block) {
            write(py::memoryview::from_memory(block.data(), static_cast<py::ssize_t>(block.size())));
        });
        index_file::write(model, class_name, [&](std::span<const std::byte> bytes) { sink(bytes); });
        sink.finish();
    });
}

std::string class_of(std::span<const std::byte> bytes) { return Reader(bytes).class_name(); }

model::LoadedMembers read(const model::Base& model, const std::string& class_name,
                          const std::shared_ptr<const MappedFile>& file, bool keep_mapped) {
    const py::gil_scoped_release unlocked;
    Reader reader(file->bytes());
    check_class(reader, class_name);
    return reader.read(model.file_keys(model::Extent::whole_object),
                       keep_mapped ? std::shared_ptr<const void>(file) : nullptr);
}

model::LoadedMembers read(const model::Base& model, const std::string& class_name, std::span<const std::byte> bytes) {
    const py::gil_scoped_release unlocked;
    Reader reader(bytes);
    check_class(reader, class_name);
    return reader.read(model.file_keys(model::Extent::whole_object), nullptr);
}

}  // namespace lexoran::persistence::index_file
