#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace lexoran::persistence {

// A file the system refused to open, map or read: errno and the path, for the caller to report
// as open would.
struct PathError : std::runtime_error {
    PathError(int number, std::string filepath)
        : std::runtime_error("cannot open or read " + filepath), error_number(number), path(std::move(filepath)) {}
    int error_number;
    std::string path;
};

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
    // Both raise PathError (a directory: EISDIR) and std::invalid_argument for a path with a null
    // byte; anything but a regular file has no bytes. `on_signal` runs whenever a read is
    // interrupted by a signal, and may throw to give up.
    static std::shared_ptr<const FileBytes> map(const std::string& filepath);
    static std::shared_ptr<const FileBytes> read(const std::string& filepath, const std::function<void()>& on_signal);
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
