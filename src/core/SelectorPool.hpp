#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "core/TopKSelector.hpp"

namespace lexoran::core {

// Retrieval's per-document working memory, kept between calls and lent to one caller at a time,
// so that queries running at once on one object each have their own.
class SelectorPool {
public:
    class Lease {
    public:
        Lease(SelectorPool& pool, std::unique_ptr<TopKSelector> selector) noexcept
            : pool_(&pool), selector_(std::move(selector)) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (selector_) pool_->give_back(std::move(selector_));
        }
        TopKSelector& operator*() const noexcept { return *selector_; }
        TopKSelector* operator->() const noexcept { return selector_.get(); }

    private:
        SelectorPool* pool_;
        std::unique_ptr<TopKSelector> selector_;
    };

    SelectorPool() = default;
    SelectorPool(const SelectorPool&) = delete;
    SelectorPool& operator=(const SelectorPool&) = delete;

    Lease acquire(std::size_t doc_count) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            while (!idle_.empty()) {
                std::unique_ptr<TopKSelector> selector = std::move(idle_.back());
                idle_.pop_back();
                if (selector->doc_count() == doc_count) return Lease(*this, std::move(selector));
            }
        }
        return Lease(*this, std::make_unique<TopKSelector>(doc_count));
    }

private:
    // Keeps as many as were ever in use at once; one per thread that queried.
    void give_back(std::unique_ptr<TopKSelector> selector) noexcept {
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back(std::move(selector));
        } catch (...) {  // no room to keep it: it is made again when needed
        }
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<TopKSelector>> idle_;
};

}  // namespace lexoran::core
