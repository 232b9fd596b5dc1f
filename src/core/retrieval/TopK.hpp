#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace lexoran::core {

struct Ranked {
    double score;
    std::uint32_t doc;
};

// The ranking order: higher score first, NaN after every number, ties (including -0.0 against
// 0.0) by ascending document index.
inline bool ranks_before(const Ranked& a, const Ranked& b) noexcept {
    const bool a_nan = a.score != a.score;
    const bool b_nan = b.score != b.score;
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.doc < b.doc;
}

// Keeps the best n of the entries offered, in ranking order: a heap whose top is the worst one
// kept, so that most entries are turned away by one comparison.
class BestN {
public:
    void reset(std::size_t n) {
        n_ = n;
        heap_.clear();
        heap_.reserve(n);  // once, instead of growing while the heap fills
    }
    bool full() const noexcept { return n_ != 0 && heap_.size() == n_; }
    const Ranked& worst() const noexcept { return heap_.front(); }  // only when full

    void offer(const Ranked& entry) {
        if (n_ == 0) return;
        if (heap_.size() < n_) {
            heap_.push_back(entry);
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        } else if (!(entry.score < heap_.front().score) && ranks_before(entry, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
            heap_.back() = entry;
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        }
    }

    // Best first; the object is empty afterwards.
    void take(std::vector<Ranked>& out) {
        std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
        out.swap(heap_);
        heap_.clear();
    }

private:
    std::size_t n_ = 0;
    std::vector<Ranked> heap_;
};

// The n best of `listed` (already in rank order) merged with the documents that all share the
// score `shared`: first_from(d) gives the first of those at index d or after, or `end` when none
// is left. They come in ascending index order, as the ranking order wants them, and are taken
// only as far as the n best need.
template <class FirstFrom>
void merge_shared(const std::vector<Ranked>& listed, double shared, std::size_t n, std::uint64_t end,
                  FirstFrom&& first_from, std::vector<Ranked>& out) {
    std::uint64_t next_plain = first_from(std::uint64_t{0});
    std::size_t i = 0;
    out.reserve(n);
    while (out.size() < n) {
        const bool have_listed = i < listed.size();
        const bool have_plain = next_plain < end;
        if (!have_listed && !have_plain) break;
        const Ranked plain{shared, static_cast<std::uint32_t>(next_plain)};
        if (have_listed && (!have_plain || ranks_before(listed[i], plain))) {
            out.push_back(listed[i++]);
        } else {
            out.push_back(plain);
            next_plain = first_from(next_plain + 1);
        }
    }
}

}  // namespace lexoran::core
