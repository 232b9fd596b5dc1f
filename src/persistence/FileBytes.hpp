#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace lexoran::persistence {

// A whole file's bytes, held until the last holder lets go: either read into memory of their own
// or mapped read-only from the file.
//
// A mapping is private and never writable, and a file replaced on disk (saves write a new file
// and rename it) leaves the mapped bytes as they were. A file changed in place is another
// matter: mapped pages may change under the reader, and pages cut off by a truncation kill the
// process (SIGBUS) when touched. Read bytes are the file as it was while it was read: a file
// changed meanwhile can only make them wrong, never unreadable.
class FileBytes {
public:
    // Both raise OSError (FileNotFoundError, IsADirectoryError, ...) naming the path, as open
    // would; anything but a regular file has no bytes.
    static std::shared_ptr<const FileBytes> map(const std::string& filepath);
    static std::shared_ptr<const FileBytes> read(const std::string& filepath);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    std::span<const std::byte> bytes() const noexcept { return {data_, size_}; }
    bool mapped() const noexcept { return mapping_ != nullptr; }

private:
    FileBytes(void* mapping, std::unique_ptr<std::byte[]> owned, std::size_t size);
    void* mapping_;
    std::unique_ptr<std::byte[]> owned_;
    const std::byte* data_;
    std::size_t size_;
};

}  // namespace lexoran::persistence
