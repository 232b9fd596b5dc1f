#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace lexoran::core {

// The cores this process may run on (its CPU affinity), at least 1.
std::size_t available_cores() noexcept;

// Runs [0, count) in contiguous blocks on up to `threads` threads, the calling one among them.
// Each thread first makes its own worker with make_worker() (where its scratch memory lives),
// then calls worker(begin, end) for every block it claims. Blocks are claimed as threads come
// free, so a thread slowed down by other load on the machine simply takes fewer of them. The
// first exception of any thread is rethrown once every thread has stopped.
template <class MakeWorker>
void for_each_block(std::size_t count, std::size_t threads, MakeWorker&& make_worker) {
    if (count == 0) return;
    threads = std::clamp<std::size_t>(threads, 1, count);
    if (threads == 1) {
        auto worker = make_worker();
        worker(std::size_t{0}, count);
        return;
    }
    // A few blocks per thread even out queries of unequal cost; more would only add claims.
    const std::size_t block = std::max<std::size_t>(1, count / (threads * 8));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_mutex;
    const auto run = [&]() noexcept {
        try {
            auto worker = make_worker();
            while (!failed.load(std::memory_order_relaxed)) {
                const std::size_t begin = next.fetch_add(block, std::memory_order_relaxed);
                if (begin >= count) break;
                worker(begin, std::min(count, begin + block));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (!first_error) first_error = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        while (helpers.size() < threads - 1) helpers.emplace_back(run);
    } catch (...) {
        // No more threads to be had: the ones running (this one included) claim every block.
    }
    run();
    for (std::thread& helper : helpers) helper.join();
    if (first_error) std::rethrow_exception(first_error);
}

}  // namespace lexoran::core
