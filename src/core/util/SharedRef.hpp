#pragma once
#include <atomic>
#include <cstdint>
#include <utility>

namespace lexoran::core {

// A count of owners kept inside the object, so that a pointer to it costs 8 bytes (a
// std::shared_ptr costs 16): for state that thousands of small records share.
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

private:
    template <class T>
    friend class SharedRef;
    mutable std::atomic<std::uint32_t> owners_{0};
};

// An owning pointer to a RefCounted object; the object is deleted with its last owner.
template <class T>
class SharedRef {
public:
    SharedRef() = default;
    explicit SharedRef(T* object) noexcept : object_(object) { acquire(); }
    SharedRef(const SharedRef& other) noexcept : object_(other.object_) { acquire(); }
    SharedRef(SharedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    SharedRef& operator=(const SharedRef& other) noexcept {
        SharedRef(other).swap(*this);
        return *this;
    }
    SharedRef& operator=(SharedRef&& other) noexcept {
        SharedRef(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedRef() { release(); }

    template <class... Args>
    static SharedRef make(Args&&... args) {
        return SharedRef(new T(std::forward<Args>(args)...));
    }

    T* get() const noexcept { return object_; }
    // How many pointers share the object (0 for none): exact only while no other thread copies
    // or drops one.
    std::uint32_t use_count() const noexcept {
        return object_ != nullptr ? object_->owners_.load(std::memory_order_relaxed) : 0;
    }
    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    void swap(SharedRef& other) noexcept { std::swap(object_, other.object_); }

private:
    void acquire() const noexcept {
        if (object_ != nullptr) object_->owners_.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (object_ != nullptr && object_->owners_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object_;
        object_ = nullptr;
    }

    T* object_ = nullptr;
};

}  // namespace lexoran::core
