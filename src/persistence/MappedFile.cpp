/*
 * Turns a path into a shared read-only view of a file's bytes. The file is opened, checked with
 * fstat and mapped; the descriptor closes on return, since a mapping outlives it. System call
 * failures become Python OSErrors carrying the path.
 */
#include "persistence/MappedFile.hpp"

#include <fcntl.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "persistence/OsError.hpp"

namespace lexoran::persistence {

namespace py = pybind11;

namespace {

[[noreturn]] void raise_for_path(int error_number, const std::string& filepath) {
    // The caller may have released the GIL, and the Python calls below need it.
    const py::gil_scoped_acquire acquire;
    const py::object path = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(filepath.data(), static_cast<Py_ssize_t>(filepath.size())));
    if (!path) throw py::error_already_set();
    persistence::raise_os_error(error_number, path);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

}  // namespace

std::shared_ptr<const MappedFile> MappedFile::open(const std::string& filepath, bool read_whole) {
    // c_str() ends at the first null, so "a\0b" would otherwise open "a".
    if (filepath.find('\0') != std::string::npos) {
        const py::gil_scoped_acquire acquire;
        throw py::value_error("embedded null byte");
    }
    const Descriptor file(::open(filepath.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) raise_for_path(errno, filepath);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) raise_for_path(errno, filepath);
    // Opening a directory read-only succeeds, so the error has to be raised here.
    if (S_ISDIR(status.st_mode)) raise_for_path(EISDIR, filepath);
    const auto size = static_cast<std::size_t>(status.st_size);
    // mmap rejects a zero length, so empty and non-regular files get a null mapping of size 0,
    // which the destructor skips.
    if (!S_ISREG(status.st_mode) || size == 0)
        return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    // A file read whole has its pages mapped in one go rather than one fault at a time.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (read_whole ? MAP_POPULATE : 0), file.get(), 0);
    if (data == MAP_FAILED) raise_for_path(errno, filepath);
    return std::shared_ptr<const MappedFile>(new MappedFile(data, size));
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace lexoran::persistence
