// The radix ranking against std::stable_sort with ranks_before: every entry in the same place,
// its score to the bit and its document, for keys that stress each digit pass and each size
// threshold (the insertion sort's 16, the 11-bit digit's 2^11, rank_first's 4 per wanted).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "Check.hpp"
#include "core/retrieval/RadixRank.hpp"
#include "core/retrieval/TopK.hpp"

namespace {

using lexoran::core::Ranked;
using lexoran::core::ranks_before;
using lexoran::test::Checks;
using lexoran::test::Random;
using lexoran::test::same_bits;
using lexoran::test::show;

constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double. Whole multiples of it are exact, so the subnormal shape below can
// step through neighbouring keys without rounding.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Scores for `count` documents, by name: the shapes of keys the digits find hard.
struct KeyShape {
    // Goes into the name of the check, together with the number of entries.
    std::string name;
    // Called once per document with i rising from 0 to count - 1 and one Random for the whole
    // list, so a shape may depend on position as well as on chance, and a given seed always gives
    // the same list.
    std::function<double(Random&, std::size_t i, std::size_t count)> score;
};

// Reads random bits as a double, which reaches infinities, subnormals and both zeros as well as
// ordinary numbers. NaN patterns are drawn again, so no list in this test holds a NaN.
double any_number(Random& random) {
    double x;
    do x = std::bit_cast<double>(random.next());
    while (std::isnan(x));
    return x;
}

std::vector<KeyShape> shapes() {
    return {
        {"any number", [](Random& r, std::size_t, std::size_t) { return any_number(r); }},
        {"uniform in [0, 1)", [](Random& r, std::size_t, std::size_t) { return r.unit(); }},
        // Keys 1 ulp apart share every digit but the last; one huge key of each sign makes the
        // first digit split them off.
        {"1-ulp apart next to +-1e300",
         [](Random& r, std::size_t i, std::size_t count) {
             // The first test wins where the two positions meet: with 1 entry both are 0 and only
             // 1e300 appears, while with 2 entries document 0 gets 1e300 and document 1 gets
             // -1e300.
             if (i == count / 3) return 1e300;
             if (i == count / 2) return -1e300;
             // Adding 0 to 39 to the bits of 1.0 gives 40 neighbouring doubles, so longer lists
             // also hold exact ties.
             return std::bit_cast<double>(std::bit_cast<std::uint64_t>(1.0) + r.below(40));
         }},
        {"both signs of 1-ulp apart",
         [](Random& r, std::size_t, std::size_t) {
             // Among negative doubles a larger bit pattern is a smaller number, so the two halves
             // of this list need opposite orders of their raw bits.
             const double x = std::bit_cast<double>(std::bit_cast<std::uint64_t>(0.75) + r.below(300));
             return r.chance(0.5) ? -x : x;
         }},
        {"+0 and -0 among few",
         [](Random& r, std::size_t, std::size_t) {
             // Four picks in six are zeros. The two zeros compare equal as doubles but differ in
             // the sign bit, which a ranking on raw bits would tell apart.
             constexpr double kPick[] = {0.0, -0.0, 1.0, -1.0, 0.0, -0.0};
             return kPick[r.below(6)];
         }},
        {"+0 and -0 alone", [](Random& r, std::size_t, std::size_t) { return r.chance(0.5) ? 0.0 : -0.0; }},
        {"subnormals of both signs",
         [](Random& r, std::size_t, std::size_t) {
             // Includes 0 times kTiny, so the sign flip below also yields some -0.
             const double x = kTiny * static_cast<double>(r.below(1000));
             return r.chance(0.5) ? -x : x;
         }},
        {"many ties", [](Random& r, std::size_t, std::size_t) { return static_cast<double>(r.below(3)); }},
        {"one score", [](Random&, std::size_t, std::size_t) { return 2.5; }},
        {"infinities and the largest",
         [](Random& r, std::size_t, std::size_t) {
             constexpr double kPick[] = {kInf, -kInf, DBL_MAX, -DBL_MAX, 0.0, DBL_MIN, -DBL_MIN, 1.0};
             return kPick[r.below(8)];
         }},
        {"ascending", [](Random&, std::size_t i, std::size_t) { return static_cast<double>(i); }},
        {"descending", [](Random&, std::size_t i, std::size_t count) { return static_cast<double>(count - i); }},
        // Keys equal in every digit but one deep inside, with many alike: each level's recursion
        // meets crowded digits.
        {"one digit deep varies",
         [](Random& r, std::size_t, std::size_t) {
             // Bits 20 and 21 are clear in 3.0, so the OR gives exactly four different keys that
             // agree in all their other bits.
             return std::bit_cast<double>(std::bit_cast<std::uint64_t>(3.0) | (r.below(4) << 20));
         }},
        {"mostly one score, a few above",
         [](Random& r, std::size_t, std::size_t) { return r.chance(0.9) ? 0.0 : 1.0 + r.unit(); }},
    };
}

// Documents are numbered by position, so the unsorted list is in ascending document order; the
// oracle's treatment of ties builds on that.
std::vector<Ranked> entries_of(const KeyShape& shape, std::size_t count, std::uint64_t seed) {
    Random random(seed);
    std::vector<Ranked> entries(count);
    for (std::size_t i = 0; i < count; ++i) entries[i] = {shape.score(random, i, count), static_cast<std::uint32_t>(i)};
    return entries;
}

// Takes its own copy, leaving the caller's entries unsorted for the rankings under test. Since the
// sort is stable and the input ascends by document, entries the comparison calls equal stay in
// document order.
std::vector<Ranked> oracle(std::vector<Ranked> entries) {
    std::stable_sort(entries.begin(), entries.end(), ranks_before);
    return entries;
}

// Stops at the first difference, as one misplaced entry usually shifts those after it. The size
// check comes first because the loop indexes both spans by the length of got.
void expect_same(Checks& checks, std::span<const Ranked> got, std::span<const Ranked> expected, const std::string& how) {
    if (!checks.expect(got.size() == expected.size(), how + ": " + std::to_string(got.size()) + " entries, expected " +
                                                          std::to_string(expected.size())))
        return;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Bits rather than ==, so a +0 handed back as -0 fails.
        if (!same_bits(got[i].score, expected[i].score) || got[i].doc != expected[i].doc) {
            checks.expect(false, how + ": at " + std::to_string(i) + " got doc " + std::to_string(got[i].doc) + " " +
                                     show(got[i].score) + ", expected doc " + std::to_string(expected[i].doc) + " " +
                                     show(expected[i].score));
            return;
        }
    }
}

// Size 0 matters too: the vectors are then empty and their data() may be null.
constexpr std::size_t kSizes[] = {0, 1, 2, 15, 16, 17, 31, 32, 63, 64, 255, 256, 257, 511, 512, 1023, 1024, 1025, 2047, 2048, 2049, 4097};

void check_shape(Checks& checks, const KeyShape& shape) {
    for (const std::size_t count : kSizes) {
        checks.run(shape.name + ", " + std::to_string(count) + " entries", [&] {
            const std::vector<Ranked> entries = entries_of(shape, count, 0xC0FFEE + count);
            const std::vector<Ranked> expected = oracle(entries);
            // The answer must be the same whatever the value of levels. Each pass starts from a
            // fresh copy, because the result is read back from the array that was handed in.
            for (int levels = 0; levels <= 3; ++levels) {
                std::vector<Ranked> data = entries;
                std::vector<Ranked> buffer(count);
                lexoran::core::rank_by_digits(data.data(), buffer.data(), count, levels);
                expect_same(checks, data, expected, "rank_by_digits levels=" + std::to_string(levels));
            }
            std::vector<Ranked> data = entries;
            // Shared by radix_rank_numbers and the rank_first calls after it, so a result that
            // depended on what an earlier call left in it would show up here.
            std::vector<Ranked> scratch;
            lexoran::core::radix_rank_numbers(data, scratch);
            expect_same(checks, data, expected, "radix_rank_numbers");
            // rank_first around its switch from sorting all of them to selecting first.
            const std::size_t per = lexoran::core::kRadixPerWanted;
            // With 4 per wanted and 1,024 entries, this asks for the first 1, 2, 256, 257, 512 and
            // 1,024.
            for (const std::size_t n : {std::size_t{1}, std::size_t{2}, count / per, count / per + 1, count / 2, count}) {
                // Small sizes give values of n that are 0 or too large; with 0 entries every n is
                // skipped. Repeated values just run again.
                if (n == 0 || n > count) continue;
                std::vector<Ranked> kept = entries;
                std::vector<Ranked> out;
                lexoran::core::rank_first(kept, n, scratch, out);
                expect_same(checks, out, std::span<const Ranked>(expected).first(n), "rank_first n=" + std::to_string(n));
            }
        });
    }
}

}  // namespace

int main() {
    Checks checks;
    for (const KeyShape& shape : shapes()) check_shape(checks, shape);
    return checks.exit_code();
}
