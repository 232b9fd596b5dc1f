/*
 * Gathers incoming bytes into blocks of 1 MiB and writes each full block to the descriptor;
 * whoever feeds it must call finish() at the end, or the last partial block is never written.
 */
#include "persistence/DescriptorSink.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lexoran::persistence {

DescriptorSink::DescriptorSink(int fd) : fd_(fd) { block_.reserve(kBlock); }

void DescriptorSink::operator()(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const std::size_t taken = std::min(bytes.size(), kBlock - block_.size());
        block_.insert(block_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
        bytes = bytes.subspan(taken);
        if (block_.size() == kBlock) finish();
    }
}

void DescriptorSink::finish() {
    std::span<const std::byte> left(block_);
    while (!left.empty()) {
        const ssize_t written = ::write(fd_, left.data(), left.size());
        if (written < 0) {
            // A signal that came before anything was written is no failure: the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            throw WriteFailed{errno};
        }
        // write may take only part of what it is given.
        left = left.subspan(static_cast<std::size_t>(written));
    }
    block_.clear();
}

}  // namespace lexoran::persistence
