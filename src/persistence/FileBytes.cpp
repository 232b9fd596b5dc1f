/*
 * Turns a path into an immutable, shared block of bytes, either mapped or read into memory. Both
 * ways go through open_file, which checks the path and measures the file, and both end in the
 * private constructor, which picks the one pointer that bytes() gives out. The descriptor is
 * closed once the bytes are at hand; the destructor undoes a mapping, while read memory is freed
 * by its unique_ptr.
 */
#include "persistence/FileBytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>


namespace lexoran::persistence {

namespace {

[[noreturn]] void raise_for_path(int error_number, const std::string& filepath) { throw PathError(error_number, filepath); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The moved-from object is left with -1, so that the descriptor is closed once, by its last
    // owner.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// The open file and its length; 0 for anything that is not a regular file.
struct Opened {
    Descriptor file;
    std::size_t size;
};

Opened open_file(const std::string& filepath) {
    // As open refuses it, before the system could cut the path short.
    if (filepath.find('\0') != std::string::npos) throw std::invalid_argument("embedded null byte");
    Opened opened{Descriptor(::open(filepath.c_str(), O_RDONLY | O_CLOEXEC)), 0};
    if (opened.file.get() < 0) raise_for_path(errno, filepath);
    struct stat status {};
    if (::fstat(opened.file.get(), &status) != 0) raise_for_path(errno, filepath);
    // Opening a directory with O_RDONLY succeeds, so it has to be refused here.
    if (S_ISDIR(status.st_mode)) raise_for_path(EISDIR, filepath);
    if (S_ISREG(status.st_mode)) opened.size = static_cast<std::size_t>(status.st_size);
    return opened;
}

}  // namespace

FileBytes::FileBytes(void* mapping, std::unique_ptr<std::byte[]> owned, std::size_t size)
    : mapping_(mapping),
      owned_(std::move(owned)),
      data_(mapping != nullptr ? static_cast<const std::byte*>(mapping) : owned_.get()),
      size_(size) {}

std::shared_ptr<const FileBytes> FileBytes::map(const std::string& filepath) {
    const Opened opened = open_file(filepath);
    // mmap refuses a length of zero, so an empty file, or one that is not regular, becomes an
    // object with null data and size 0.
    if (opened.size == 0) return std::shared_ptr<const FileBytes>(new FileBytes(nullptr, nullptr, 0));
    void* data = ::mmap(nullptr, opened.size, PROT_READ, MAP_PRIVATE, opened.file.get(), 0);
    if (data == MAP_FAILED) raise_for_path(errno, filepath);
    return std::shared_ptr<const FileBytes>(new FileBytes(data, nullptr, opened.size));
}

std::shared_ptr<const FileBytes> FileBytes::read(const std::string& filepath, const std::function<void()>& on_signal) {
    const Opened opened = open_file(filepath);
    // Left uninitialised: every byte kept is read. A file changed meanwhile gives whatever was
    // read, up to the length it had when opened; the reader's checks judge those bytes.
    auto owned = std::make_unique_for_overwrite<std::byte[]>(opened.size);
    std::size_t filled = 0;
    while (filled < opened.size) {
        // One request asks for 1 GiB at most and the loop asks for the rest: a file of 2.5 GiB
        // takes at least three calls.
        static constexpr std::size_t kMostAtOnce = std::size_t{1} << 30;
        const ssize_t got = ::read(opened.file.get(), owned.get() + filled, std::min(opened.size - filled, kMostAtOnce));
        if (got == 0) break;
        if (got < 0) {
            if (errno != EINTR) raise_for_path(errno, filepath);
            if (on_signal) on_signal();
            continue;
        }
        filled += static_cast<std::size_t>(got);
    }
    return std::shared_ptr<const FileBytes>(new FileBytes(nullptr, std::move(owned), filled));
}

FileBytes::~FileBytes() {
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

}  // namespace lexoran::persistence
