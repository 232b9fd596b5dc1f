#pragma once
#include <bit>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace lexoran::test {

// Counts failed checks and names the case each happened in; main returns exit_code(). A test
// keeps one and passes it down, so that nothing is global.
class Checks {
public:
    // Runs one case: a failed check or an exception inside it is reported under `name`.
    template <class Body>
    void run(std::string name, Body&& body) {
        case_ = std::move(name);
        ++cases_;
        try {
            body();
        } catch (const std::exception& e) {
            fail("threw: " + std::string(e.what()), std::source_location::current());
        }
        case_.clear();
    }

    // False (and a report) when `ok` is false.
    bool expect(bool ok, const std::string& what, std::source_location at = std::source_location::current()) {
        if (!ok) fail(what, at);
        return ok;
    }

    void fail(const std::string& what, std::source_location at) {
        ++failures_;
        // Enough to see the fault; a broken kernel would otherwise print thousands of lines.
        if (failures_ <= kMostReports)
            std::fprintf(stderr, "%s:%u: [%s] %s\n", at.file_name(), static_cast<unsigned>(at.line()), case_.c_str(),
                         what.c_str());
    }

    int exit_code() const {
        if (failures_ == 0) {
            std::printf("%zu cases passed\n", cases_);
            return 0;
        }
        std::fprintf(stderr, "%zu failed checks in %zu cases\n", failures_, cases_);
        return 1;
    }

private:
    static constexpr std::size_t kMostReports = 40;
    std::string case_;
    std::size_t cases_ = 0;
    std::size_t failures_ = 0;
};

// A double as a reader can check it: its value to the last bit and its bits.
inline std::string show(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%a (0x%016llx)", x,
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
    return text;
}
inline std::string show(float x) { return show(static_cast<double>(x)); }

inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
// A score as the library promises it: to the bit, except that any NaN equals any NaN (which
// operand's payload an addition of two NaN keeps is the compiler's choice).
inline bool same_score(double a, double b) { return (a != a && b != b) || same_bits(a, b); }

// Reproducible random numbers from splitmix64: the standard distributions may differ between
// library versions, and a failing seed must fail the same way everywhere.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, bound), bound > 0 (the bias is far below what a test could notice).
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }
    // In [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    bool chance(double p) { return unit() < p; }

private:
    std::uint64_t state_;
};

}  // namespace lexoran::test
