#pragma once
#include <atomic>

namespace lexoran::core {

// A flag that copies its value with the object that holds it.
class CopiedFlag {
public:
    explicit CopiedFlag(bool value = false) noexcept : value_(value) {}
    CopiedFlag(const CopiedFlag& other) noexcept : value_(other.get()) {}
    CopiedFlag& operator=(const CopiedFlag& other) noexcept {
        value_.store(other.get(), std::memory_order_release);
        return *this;
    }
    bool get() const noexcept { return value_.load(std::memory_order_acquire); }
    void set(bool value) noexcept { value_.store(value, std::memory_order_release); }

private:
    std::atomic<bool> value_;
};

}  // namespace lexoran::core
