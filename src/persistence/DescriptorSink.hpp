#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace lexoran::persistence {

// A failed write: errno, for the caller to report as the file object's own write would.
struct WriteFailed {
    int error;
};

// Writes to a file descriptor in blocks, with no Python involved (the interpreter lock is not
// held while the object is read). A failed write throws WriteFailed and stops the writing.
class DescriptorSink {
public:
    explicit DescriptorSink(int fd);
    void operator()(std::span<const std::byte> bytes);
    // Writes what is still buffered.
    void finish();

private:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    int fd_;
    std::vector<std::byte> block_;
};

}  // namespace lexoran::persistence
