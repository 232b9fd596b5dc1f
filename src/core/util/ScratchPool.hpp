#pragma once
#include <memory>
#include <mutex>
#include <vector>

namespace lexoran::core {

// Per-document working memory of type T (constructed from a document count), kept between calls
// and lent to one caller at a time, so that threads working at once each have their own and
// repeated calls do not allocate and clear it again.
template <class T>
class ScratchPool {
public:
    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<T> scratch) noexcept : pool_(&pool), scratch_(std::move(scratch)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (scratch_) pool_->give_back(std::move(scratch_));
        }
        T& operator*() const noexcept { return *scratch_; }
        T* operator->() const noexcept { return scratch_.get(); }

    private:
        ScratchPool* pool_;
        std::unique_ptr<T> scratch_;
    };

    ScratchPool() = default;
    ScratchPool(const ScratchPool&) = delete;
    ScratchPool& operator=(const ScratchPool&) = delete;

    Lease acquire(std::size_t doc_count) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            while (!idle_.empty()) {
                std::unique_ptr<T> scratch = std::move(idle_.back());
                idle_.pop_back();
                if (scratch->doc_count() == doc_count) return Lease(*this, std::move(scratch));
            }
        }
        return Lease(*this, std::make_unique<T>(doc_count));
    }

private:
    void give_back(std::unique_ptr<T> scratch) noexcept {
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back(std::move(scratch));
        } catch (...) {  // no room to keep it: it is made again when needed
        }
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace lexoran::core
