// PairCodes: codes in the order pairs are first met, each pair weighed once, the table holding
// the weights by code; no code past 65,536 pairs, and none at all past the grid's size.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Check.hpp"
#include "core/build/PairCodes.hpp"

namespace {

using lexoran::core::PairCodes;
using lexoran::test::Checks;

struct Pair {
    std::uint32_t count;
    std::size_t length_class;
};

// A weight that names its pair, so that the table shows which pair each code was made for.
double weight_of(Pair p) { return static_cast<double>(p.count) * 1000.0 + static_cast<double>(p.length_class); }

struct OrderCase {
    std::string name;
    std::size_t classes;
    std::uint32_t max_count;
    std::vector<Pair> met;               // in order
    std::vector<std::uint16_t> codes;    // expected, one a pair met
    std::vector<Pair> table;             // expected pairs behind codes 0, 1, ...
};

std::vector<OrderCase> order_cases() {
    return {
        {"one pair, met again", 1, 3, {{2, 0}, {2, 0}, {2, 0}}, {0, 0, 0}, {{2, 0}}},
        {"first met, not sorted", 2, 5, {{5, 1}, {1, 0}, {5, 1}, {0, 0}, {1, 0}}, {0, 1, 0, 2, 1}, {{5, 1}, {1, 0}, {0, 0}}},
        // The same count in two classes, and the same class with two counts, are different pairs.
        {"count and class both matter", 3, 2, {{1, 0}, {1, 2}, {2, 0}, {1, 1}, {1, 2}}, {0, 1, 2, 3, 1},
         {{1, 0}, {1, 2}, {2, 0}, {1, 1}}},
        {"the grid's corners", 4, 9, {{9, 3}, {0, 0}, {9, 0}, {0, 3}, {9, 3}}, {0, 1, 2, 3, 0}, {{9, 3}, {0, 0}, {9, 0}, {0, 3}}},
        {"count 0 is a pair too", 1, 0, {{0, 0}, {0, 0}}, {0, 0}, {{0, 0}}},
    };
}

void check_order(Checks& checks, const OrderCase& c) {
    checks.run(c.name, [&] {
        PairCodes codes(c.classes, c.max_count);
        if (!checks.expect(codes.usable(), "a small grid must be usable")) return;
        std::vector<double> table;
        std::size_t weighed = 0;
        for (std::size_t i = 0; i < c.met.size(); ++i) {
            const Pair p = c.met[i];
            std::uint16_t out = 0xBEEF;
            const bool made = codes.code(p.count, p.length_class, [&] { ++weighed; return weight_of(p); }, table, out);
            checks.expect(made, "pair " + std::to_string(i) + " got no code");
            checks.expect(out == c.codes[i], "pair " + std::to_string(i) + ": code " + std::to_string(out) + ", expected " +
                                                 std::to_string(c.codes[i]));
        }
        checks.expect(weighed == c.table.size(), "weighed " + std::to_string(weighed) + " times for " +
                                                     std::to_string(c.table.size()) + " distinct pairs");
        if (!checks.expect(table.size() == c.table.size(), "table of " + std::to_string(table.size()) + " weights"))
            return;
        for (std::size_t code = 0; code < table.size(); ++code)
            checks.expect(table[code] == weight_of(c.table[code]), "code " + std::to_string(code) + " holds the wrong weight");
    });
}

struct GridCase {
    std::string name;
    std::size_t classes;
    std::uint32_t max_count;
    bool usable;
};

// The grid holds (max_count + 1) x classes cells, at most 2^24.
const GridCase kGrids[] = {
    {"2^24 cells", 1, (1u << 24) - 1, true},
    {"2^24 cells over 256 classes", 256, (1u << 16) - 1, true},
    {"one cell past 2^24", 1, 1u << 24, false},
    {"2^24 + 2^16 cells", 257, (1u << 16) - 1, false},
    {"the largest count", 1, 0xFFFFFFFFu, false},
    {"the largest count times many classes", 1u << 20, 0xFFFFFFFFu, false},
};

void check_grid(Checks& checks, const GridCase& c) {
    checks.run(c.name, [&] {
        const PairCodes codes(c.classes, c.max_count);
        checks.expect(codes.usable() == c.usable, std::string("usable() is ") + (codes.usable() ? "true" : "false"));
    });
}

// 65,536 pairs get codes 0..65535; the next pair none, without weighing it or growing the table,
// while the pairs already met keep theirs.
void check_running_out(Checks& checks) {
    checks.run("running out of codes", [&] {
        constexpr std::uint32_t kCounts = 300;  // pairs are (count, class): 300 x 219 > 65,536
        constexpr std::size_t kClasses = 219;
        PairCodes codes(kClasses, kCounts - 1);
        std::vector<double> table;
        std::uint32_t made = 0;
        std::size_t weighed = 0;
        bool refused = false;
        for (std::size_t c = 0; c < kClasses && !refused; ++c) {
            for (std::uint32_t count = 0; count < kCounts; ++count) {
                const Pair p{count, c};
                std::uint16_t out = 0;
                const bool got = codes.code(count, c, [&] { ++weighed; return weight_of(p); }, table, out);
                if (!got) {
                    refused = true;
                    checks.expect(made == PairCodes::kMaxCodes, "refused after " + std::to_string(made) + " codes");
                    checks.expect(weighed == made, "a refused pair was weighed");
                    checks.expect(table.size() == PairCodes::kMaxCodes, "the table grew past 65,536");
                    break;
                }
                checks.expect(out == static_cast<std::uint16_t>(made), "code " + std::to_string(out) + " for pair number " +
                                                                           std::to_string(made));
                ++made;
            }
        }
        checks.expect(refused, "never ran out");
        // Pairs met before keep their codes once the table is full.
        const std::pair<Pair, std::uint16_t> again[] = {{{0, 0}, 0}, {{299, 0}, 299}, {{0, 1}, 300}, {{135, 218}, 65535}};
        for (const auto& [p, expected] : again) {
            std::uint16_t out = 0;
            const bool got = codes.code(p.count, p.length_class, [&] { ++weighed; return 0.0; }, table, out);
            checks.expect(got && out == expected, "pair (" + std::to_string(p.count) + ", " + std::to_string(p.length_class) +
                                                      ") lost its code " + std::to_string(expected));
        }
        checks.expect(weighed == PairCodes::kMaxCodes, "a pair met before was weighed again");
        checks.expect(table.size() == PairCodes::kMaxCodes && table[65535] == weight_of({135, 218}),
                      "the last code's weight is not its pair's");
    });
}

}  // namespace

int main() {
    Checks checks;
    for (const OrderCase& c : order_cases()) check_order(checks, c);
    for (const GridCase& c : kGrids) check_grid(checks, c);
    check_running_out(checks);
    return checks.exit_code();
}
