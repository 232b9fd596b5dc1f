#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

namespace lexoran::core {

// Work stopped through its WorkControl before it changed anything.
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// Shared by a long operation and whoever watches it from another thread: the work adds the units
// it has done and calls check() now and then; the watcher reads done() for a progress display and
// may stop() it. Loads and stores are relaxed: the counter is a display, and a stop needs only to
// be seen soon, not at once.
class WorkControl {
public:
    void advance(std::uint64_t units) noexcept { done_.fetch_add(units, std::memory_order_relaxed); }
    // Throws Interrupted once stop() was called, unless the work was committed.
    void check() const {
        if (stop_.load(std::memory_order_relaxed) && !committed_) throw Interrupted();
    }
    // From here on the work changes what it cannot give back (an edit that rewrites its object's
    // own lists where they lie): it runs to the end whatever stop() asks, and a watcher handles
    // the press as one that came after the call. Called by the working thread only.
    void commit() noexcept { committed_ = true; }
    void stop() noexcept { stop_.store(true, std::memory_order_relaxed); }
    bool stopped() const noexcept { return stop_.load(std::memory_order_relaxed); }
    std::uint64_t done() const noexcept { return done_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> stop_{false};
    bool committed_ = false;
};

// How often loops over documents and over terms count and check: rarely enough to cost nothing,
// often enough to stop within a millisecond or so.
inline constexpr std::size_t kDocumentsPerCheck = 4096;
inline constexpr std::size_t kTermsPerCheck = 1024;

// What a long loop calls between steps when it may have no control (nullptr): counts `units` done
// and stops if asked.
inline void checkpoint(WorkControl* work, std::uint64_t units = 1) {
    if (work == nullptr) return;
    work->advance(units);
    work->check();
}

}  // namespace lexoran::core
