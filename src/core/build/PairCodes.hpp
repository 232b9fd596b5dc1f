#pragma once
#include <cstdint>
#include <limits>
#include <vector>

namespace lexoran::core {

// Numbers the distinct (count, length class) pairs of a corpus in order of first use, up to
// 65,536 of them: the codes of a model whose weight depends only on the two. Built over a dense
// grid, which is small for real corpora (counts and lengths are both small).
class PairCodes {
public:
    static constexpr std::uint32_t kMaxCodes = 1u << 16;

    PairCodes(std::size_t classes, std::uint32_t max_count) : counts_(std::uint64_t{max_count} + 1) {
        const std::uint64_t cells = counts_ * classes;
        if (cells <= kMaxCells) grid_.assign(cells, kUnassigned);
    }
    bool usable() const noexcept { return !grid_.empty(); }

    // The pair's code, made on first use with value(): false once the codes are exhausted.
    template <class Value>
    bool code(std::uint32_t count, std::size_t length_class, Value&& value, std::vector<double>& table,
              std::uint16_t& out) {
        std::uint32_t& cell = grid_[length_class * counts_ + count];
        if (cell == kUnassigned) {
            if (table.size() == kMaxCodes) return false;
            cell = static_cast<std::uint32_t>(table.size());
            table.push_back(value());
        }
        out = static_cast<std::uint16_t>(cell);
        return true;
    }

private:
    static constexpr std::uint32_t kUnassigned = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 24;
    std::uint64_t counts_;
    std::vector<std::uint32_t> grid_;
};

}  // namespace lexoran::core
