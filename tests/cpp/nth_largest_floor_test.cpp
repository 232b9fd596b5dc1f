// nth_largest_floor against a sort: the answer is one of the values, at most the n-th largest
// (n of them reach it), and exactly the n-th largest where the values span no range that buckets
// can divide (infinite, or a few subnormals wide).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Check.hpp"
#include "core/retrieval/NthLargestFloor.hpp"

namespace {

using lexoran::core::nth_largest_floor;
using lexoran::test::Checks;
using lexoran::test::Random;
using lexoran::test::show;

// Infinities make the difference between largest and smallest infinite or NaN, so no bucket width
// can come from it.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The smallest positive double. Small whole multiples of it are exact, so the subnormal cases have
// precisely known steps.
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// One input list with the strictness of its check. With `exact` false the answer may still be the
// n-th largest; it just need not be.
template <class Value>
struct Case {
    std::string name;
    std::vector<Value> values;
    bool exact;  // the answer must be the n-th largest itself
};

// Checks one rank against a full sort. `n` must lie between 1 and the number of values, and the
// values must hold no NaN, which would break the sort's ordering.
template <class Value>
void check_one(Checks& checks, const std::vector<Value>& values, std::size_t n, bool exact,
               std::vector<Value>& scratch) {
    std::vector<Value> sorted = values;
    // Descending, with duplicates counted singly: for 7, 7, 7, 1, 2, 7, 3 the fourth largest is 7
    // and the fifth is 3.
    std::sort(sorted.begin(), sorted.end(), std::greater<Value>());
    const Value nth = sorted[n - 1];
    const Value got = nth_largest_floor<Value>(values, n, scratch);
    const std::string at = "n=" + std::to_string(n) + " of " + std::to_string(values.size()) + ": got " + show(got) +
                           ", n-th largest " + show(nth);
    // -0.0 may come back as 0.0: they are one value to every comparison the callers make.
    checks.expect(std::find(values.begin(), values.end(), got) != values.end(), "not one of the values, " + at);
    // A NaN answer fails here as well as in the search above, since it compares false with
    // everything.
    checks.expect(got <= nth, "above the n-th largest, " + at);
    if (exact) checks.expect(got == nth, "not exact, " + at);
}

template <class Value>
void check_case(Checks& checks, const Case<Value>& c) {
    checks.run(c.name, [&] {
        // One scratch vector serves all ranks of the case, so an answer that depended on what an
        // earlier call left behind would show.
        std::vector<Value> scratch;
        const std::size_t count = c.values.size();
        // Each check sorts the list anew, so all ranks are tried only up to 300 values. Longer
        // lists get the two ends and the middle: 1, 2, 341, 512, 1024 and 1025 for 1025 values.
        if (count <= 300) {
            for (std::size_t n = 1; n <= count; ++n) check_one(checks, c.values, n, c.exact, scratch);
        } else {
            for (const std::size_t n : {std::size_t{1}, std::size_t{2}, count / 3, count / 2, count - 1, count})
                check_one(checks, c.values, n, c.exact, scratch);
        }
    });
}

// `count` values, every one `pick(i)`.
template <class Value, class Pick>
std::vector<Value> make(std::size_t count, Pick&& pick) {
    std::vector<Value> values(count);
    // Calls `pick` in index order, which keeps random cases repeatable, and casts the result, so
    // double picks are rounded for the float cases.
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<Value>(pick(i));
    return values;
}

// Hand-made edge cases first, then random ones of several lengths. Exactness is asked where the
// span is zero, infinite, overflows or is almost nothing; elsewhere a floor is enough. In the case
// of 1-ulp steps one value of 1e300 stretches the span so far that any equal division of it puts
// the other 199 together.
std::vector<Case<double>> double_cases() {
    std::vector<Case<double>> cases = {
        {"one value", {3.5}, true},
        {"two values", {1.0, 2.0}, false},
        {"all equal", std::vector<double>(100, 0.25), true},
        {"+0 and -0 only", {0.0, -0.0, -0.0, 0.0, -0.0}, true},
        {"+0 and -0 among numbers", {-0.0, 1.0, 0.0, -1.0, -0.0, 2.0, 0.0}, false},
        {"ties at the top", {7.0, 7.0, 7.0, 1.0, 2.0, 7.0, 3.0}, false},
        {"ties at the bottom", {-4.0, -4.0, -4.0, -4.0, 9.0, 8.0}, false},
        // The old fault: a span of a few subnormals gave an infinite scale, 0 times it NaN, and a
        // bucket index of INT_MIN.
        {"a span of three subnormals", {kTiny, 2 * kTiny, 3 * kTiny, 0.0, kTiny, 2 * kTiny}, true},
        {"subnormals a step apart", make<double>(300, [](std::size_t i) { return kTiny * static_cast<double>(i % 7); }), true},
        {"subnormals of both signs", {-kTiny, kTiny, 0.0, -0.0, -2 * kTiny, kTiny}, true},
        {"the least normal and its double", {DBL_MIN, 2 * DBL_MIN, DBL_MIN, 1.5 * DBL_MIN}, true},
        {"+inf among numbers", {1.0, kInf, 2.0, 3.0, kInf}, true},
        {"-inf among numbers", {1.0, -kInf, 2.0, -kInf, 0.5}, true},
        {"both infinities", {kInf, -kInf, 0.0, kInf, -kInf}, true},
        {"infinities alone", {kInf, kInf, kInf}, true},
        // Blocks of NaN alone come as -inf (their largest number).
        {"-inf where blocks hold NaN", {-kInf, 2.0, -kInf, -kInf, 1.0}, true},
        {"a span past the largest double", {-DBL_MAX, DBL_MAX, 0.0, 1.0}, true},
        {"a span of the largest double", {0.0, DBL_MAX, DBL_MAX / 2, 1.0, 1e300}, false},
        {"huge next to tiny", {1e-300, 1e300, kTiny, 1.0, 1e-300}, false},
        {"1-ulp steps under a huge value",
         make<double>(200, [](std::size_t i) { return i == 0 ? 1e300 : std::nextafter(1.0, 2.0) + static_cast<double>(i) * 0x1p-52; }),
         false},
    };
    // One seeded generator feeds the cases below in turn, so adding or moving a case changes the
    // values of those after it.
    Random random(0x5EED0001);
    for (const std::size_t count : {63, 64, 65, 1000, 1023, 1024, 1025, 5000}) {
        cases.push_back({"uniform, " + std::to_string(count), make<double>(count, [&](std::size_t) { return random.unit(); }), false});
        // Four possible values over at least 63 places force long runs of ties, so most ranks fall
        // inside a run.
        cases.push_back({"few distinct, " + std::to_string(count),
                         make<double>(count, [&](std::size_t) { return static_cast<double>(random.below(4)); }), false});
        // A single outlier in the middle of the list sets the span, and the rest crowd at its
        // lower end.
        cases.push_back({"one far above the rest, " + std::to_string(count),
                         make<double>(count, [&](std::size_t i) { return i == count / 2 ? 1e200 : random.unit(); }), false});
        // Any finite double: exponents from subnormal to the largest, both signs.
        cases.push_back({"any finite bits, " + std::to_string(count), make<double>(count, [&](std::size_t) {
                             double x;
                             // Draws again until the bits form a finite number, which keeps NaN
                             // away from the sort and infinities out of a case that does not ask
                             // for exactness.
                             do x = std::bit_cast<double>(random.next());
                             while (!std::isfinite(x));
                             return x;
                         }),
                         false});
        // Multiples 0 to 4 of the smallest double, so the whole span is at most four steps wide
        // and the exact answer is required.
        cases.push_back({"subnormals, " + std::to_string(count),
                         make<double>(count, [&](std::size_t) { return kTiny * static_cast<double>(random.below(5)); }), true});
    }
    return cases;
}

// Unlike their double counterparts, the subnormal case and the one from -FLT_MAX to FLT_MAX do not
// ask for exactness: both spans are ordinary numbers when held in a double.
std::vector<Case<float>> float_cases() {
    constexpr float kFloatInf = std::numeric_limits<float>::infinity();
    constexpr float kFloatTiny = std::numeric_limits<float>::denorm_min();
    std::vector<Case<float>> cases = {
        {"float: one value", {2.0f}, true},
        {"float: ties", {1.0f, 1.0f, 0.5f, 1.0f, 0.25f}, false},
        {"float: subnormals", {kFloatTiny, 2 * kFloatTiny, 0.0f, kFloatTiny}, false},
        {"float: +0 and -0", {0.0f, -0.0f, 0.0f}, true},
        {"float: infinities", {kFloatInf, 1.0f, -kFloatInf, 2.0f}, true},
        {"float: the largest of both signs", {-FLT_MAX, FLT_MAX, 0.0f, 1.0f}, false},
    };
    // A generator separate from the double cases, so changes there leave these values alone.
    Random random(0x5EED0002);
    for (const std::size_t count : {64, 1025, 4000}) {
        cases.push_back({"float: uniform, " + std::to_string(count),
                         make<float>(count, [&](std::size_t) { return random.unit(); }), false});
        cases.push_back({"float: few distinct, " + std::to_string(count),
                         make<float>(count, [&](std::size_t) { return static_cast<double>(random.below(3)); }), false});
    }
    return cases;
}

}  // namespace

// Runs both element types through the same checks and reports them in one exit code.
int main() {
    Checks checks;
    for (const auto& c : double_cases()) check_case(checks, c);
    for (const auto& c : float_cases()) check_case(checks, c);
    return checks.exit_code();
}
