#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace lexoran::persistence {

// A whole file mapped read-only into memory, unmapped when the last holder lets go. The mapping
// is private and never writable: nothing is written through it, and a file replaced on disk
// (saves write a new file and rename it) leaves the mapped bytes as they were.
class MappedFile {
public:
    // Raises OSError (FileNotFoundError, IsADirectoryError, ...) naming the path, as open would.
    // `read_whole`: every byte will be read soon (not only what queries touch).
    static std::shared_ptr<const MappedFile> open(const std::string& filepath, bool read_whole = false);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const noexcept { return {static_cast<const std::byte*>(data_), size_}; }

private:
    MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
    void* data_;
    std::size_t size_;
};

}  // namespace lexoran::persistence
