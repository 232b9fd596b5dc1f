#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/text/Vocabulary.hpp"

namespace lexoran::core {

// A map from term id to T, stored densely by id; iteration follows id order.
template <class T>
class TermTable {
public:
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    bool contains(TermId id) const noexcept { return id < present_.size() && present_[id]; }

    const T* find(TermId id) const noexcept { return contains(id) ? &values_[id] : nullptr; }
    T* find(TermId id) noexcept { return contains(id) ? &values_[id] : nullptr; }

    T& set(TermId id, T value) {
        if (id >= present_.size()) {
            present_.resize(id + 1, 0);
            values_.resize(id + 1);
        }
        if (!present_[id]) {
            present_[id] = 1;
            ++count_;
        }
        values_[id] = std::move(value);
        return values_[id];
    }

    // A table holding values[id] for every id below values.size().
    static TermTable every_id(std::vector<T>&& values) {
        TermTable table;
        table.count_ = values.size();
        table.present_.assign(values.size(), 1);
        table.values_ = std::move(values);
        return table;
    }

    // Room for ids below `ids` without regrowing (tables filled id by id grow by doubling).
    void reserve(std::size_t ids) {
        values_.reserve(ids);
        present_.reserve(ids);
    }

    void clear() noexcept {
        values_.clear();
        present_.clear();
        count_ = 0;
    }

    template <class F>
    void for_each(F&& visit) const {
        for (std::size_t id = 0; id < present_.size(); ++id)
            if (present_[id]) visit(static_cast<TermId>(id), values_[id]);
    }

    template <class F>
    void for_each_mutable(F&& visit) {
        for (std::size_t id = 0; id < present_.size(); ++id)
            if (present_[id]) visit(static_cast<TermId>(id), values_[id]);
    }

    // Marks in `used` every id this table holds.
    void mark_ids(std::vector<std::uint8_t>& used) const {
        for (std::size_t id = 0; id < present_.size(); ++id)
            if (present_[id]) used[id] = 1;
    }

    // Moves entries to new ids; `old_to_new` maps every held id.
    void remap(const std::vector<TermId>& old_to_new) {
        TermTable moved;
        TermId ids = 0;
        for (std::size_t id = 0; id < present_.size(); ++id)
            if (present_[id]) ids = std::max(ids, old_to_new[id] + 1);
        moved.reserve(ids);
        for (std::size_t id = 0; id < present_.size(); ++id)
            if (present_[id]) moved.set(old_to_new[id], std::move(values_[id]));
        *this = std::move(moved);
    }

private:
    std::vector<T> values_;
    std::vector<std::uint8_t> present_;
    std::size_t count_ = 0;
};

}  // namespace lexoran::core
