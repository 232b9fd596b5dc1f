#pragma once
#include <cstddef>
#include <new>
#include <optional>
#include <string>

// Results that are dense by definition (documents × terms, queries × documents) can need more
// memory than the machine has; the kernel then kills the process instead of failing an
// allocation. Such results are sized first and refused with the size they needed.
namespace lexoran::core {

// Memory the process can still take: the kernel's estimate of available memory plus free swap,
// lowered to what a cgroup limit leaves; nothing when the system does not say.
std::optional<std::size_t> available_memory_bytes();

// std::bad_alloc, so that it reaches Python as MemoryError, with a message of its own.
class MemoryNeeded : public std::bad_alloc {
public:
    explicit MemoryNeeded(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// "12.3 GB", "840 MB", "2 kB": for messages.
std::string readable_bytes(double bytes);

// Throws MemoryNeeded when `bytes` exceed the available memory: "<what> needs about <size>
// (<detail>), but only about <available> of memory is available. <advice>".
void ensure_memory_for(double bytes, const std::string& what, const std::string& detail, const std::string& advice);

}  // namespace lexoran::core
