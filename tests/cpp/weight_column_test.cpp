// WeightColumn's record: the bounds it notes (never inside the true value, the range of doubles
// kept), and lists that copies share (a copy reads what it was made with while the original
// grows), in all three homes: a block of its own, room in a shared block, a read-only view.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Check.hpp"
#include "core/storage/PostingBlock.hpp"
#include "core/storage/WeightColumn.hpp"
#include "core/util/Checksum.hpp"

namespace {

using lexoran::core::WeightColumn;
using lexoran::test::Checks;
using lexoran::test::show;

// Exercises weight columns through their public calls and reports each expectation to a shared
// Checks object. The first group round-trips doubles through the packed upper and lower bounds.
// The second builds columns by push and finish, then compares the noted sign, maximum and
// champions' floor with hand-written answers. The third checks who owns the lists: copies must
// survive the original's growth and destruction, neighbours in one block must not overwrite each
// other, and a view must pass its checksum before it counts as checked.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

void check_bounds(Checks& checks) {
    const double values[] = {0.0,  -0.0,  kTiny, 1e-320, 2.2250738585072014e-308, 1e-300, 0.1, 0.5, 1.0,
                             1.0000001, 3.0, 1e300, 1e308, kMax, kInf, -kTiny, -1.0, -3.5, -1e308, -kMax, -kInf};
    for (const double v : values) {
        checks.run("bounds of " + show(v), [&] {
            // Negative values skip the upper bound and test the lower one alone. -0.0 compares
            // equal to 0.0, so it enters here too.
            if (v >= 0.0) {
                const double up = lexoran::core::from_upper_bound_bits(lexoran::core::upper_bound_bits(v));
                checks.expect(up >= v, "upper bound " + show(up) + " below the value");
                // Together with the check above, this pins kMax exactly: its bound may not be
                // smaller and may not become infinite, so it must be kMax itself. The lower bound
                // of -kMax is pinned the same way below.
                checks.expect(std::isfinite(up) == std::isfinite(v), "upper bound " + show(up) + " changed finiteness");
                // The slack is 2^-19 of the value, so 1.0 may round up to about 1.0000019. Zero
                // must come back as zero. Below 1e-290 any bound that is large enough passes,
                // since the relative slack isn't demanded of tiny values.
                checks.expect(v == 0.0 ? up == 0.0 : up <= v * (1.0 + 0x1p-19) || v < 1e-290,
                              "upper bound " + show(up) + " too loose");
            }
            const double down = lexoran::core::from_lower_bound_bits(lexoran::core::lower_bound_bits(v));
            checks.expect(down <= v, "lower bound " + show(down) + " above the value");
            checks.expect(std::isfinite(down) == std::isfinite(v), "lower bound " + show(down) + " changed finiteness");
        });
    }
    // NaN needs its own check because `down <= v` is false whenever either side is NaN.
    checks.run("a NaN floor stays NaN", [&] {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        checks.expect(std::isnan(lexoran::core::from_lower_bound_bits(lexoran::core::lower_bound_bits(nan))), "not NaN");
    });
}

// The largest value and the champions' floor of a column built from `values` (documents 0, 1, …).
void check_noted(Checks& checks) {
    struct Case {
        std::string name;
        std::vector<double> values;
        double largest;  // exact
        // False for NaN as well as for a value below zero, while `largest` passes over the NaN:
        // {1.0, NaN} expects 1.0 and a finite bound.
        bool nonnegative;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0.0, true},
        {"one", {2.5}, 2.5, true},
        {"largest of the double range", {1.0, kMax, 3.0}, kMax, true},
        {"an infinite weight", {1.0, kInf}, kInf, true},
        {"a negative weight", {1.0, -2.0, 0.5}, 1.0, false},
        {"NaN", {1.0, std::numeric_limits<double>::quiet_NaN()}, 1.0, false},
        {"twelve, for champions", {5, 1, 9, 2, 8, 3, 7, 4, 6, 0.5, 10, 11}, 11.0, true},
    };
    for (const Case& c : cases) {
        checks.run("noted: " + c.name, [&] {
            // Sized one above the number of values, so the empty case asks for a profile of 1
            // rather than 0.
            WeightColumn column(lexoran::core::make_family(lexoran::core::uniform_profile(c.values.size() + 1, 0.0)));
            for (std::size_t d = 0; d < c.values.size(); ++d) column.push(static_cast<std::uint32_t>(d), c.values[d], 0.0);
            column.finish();
            checks.expect(column.listed_nonnegative() == c.nonnegative, "sign");
            checks.expect(column.listed_max() >= c.largest, "bound " + show(column.listed_max()) + " below " + show(c.largest));
            checks.expect(std::isfinite(column.listed_max()) == std::isfinite(c.largest), "bound's finiteness");
            const double floor = column.champion_floor(static_cast<std::uint32_t>(c.values.size()));
            if (c.values.size() >= WeightColumn::kChampions) {
                // Sorted, the twelve values run 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0.5, so the
                // tenth is 2. The floor may round down a little, but a floor above 2 would claim
                // more than the tenth champion has.
                checks.expect(floor <= 2.0 && floor > 1.99, "floor " + show(floor) + " of the tenth largest, 2");
                // The limit is exclusive. Document 11 holds the largest value, 11, so a limit of
                // 11 leaves a champion out and the floor must fall back to 0.
                checks.expect(column.champion_floor(static_cast<std::uint32_t>(c.values.size() - 1)) == 0.0,
                              "a floor whose champions lie past the limit");
            } else {
                checks.expect(floor == 0.0, "a floor without ten values");
            }
        });
    }
}

std::vector<std::uint32_t> docs_of(const WeightColumn& column) { return {column.docs().begin(), column.docs().end()}; }
std::vector<double> values_of(const WeightColumn& column) {
    std::vector<double> out;
    // value() takes a position in the list, not a document number: document 50 below is read as
    // value(5).
    for (std::size_t i = 0; i < column.docs().size(); ++i) out.push_back(column.value(i));
    return out;
}

void check_sharing(Checks& checks) {
    const auto profile = lexoran::core::uniform_profile(100, 0.0);
    const auto table = std::make_shared<const std::vector<double>>(std::vector<double>{0.5, 1.5, 2.5});

    checks.run("a copy keeps its lists while the original grows and dies", [&] {
        auto original = std::make_unique<WeightColumn>(lexoran::core::make_family(profile));
        for (std::uint32_t d = 0; d < 5; ++d) original->push(d, d + 1.0, 0.0);
        WeightColumn copy = *original;
        for (std::uint32_t d = 5; d < 40; ++d) original->push(d, d + 1.0, 0.0);  // regrows its block
        original->finish();
        WeightColumn second = copy;
        second.push(50, 7.0, 0.0);  // a copy appends into a block of its own
        // Destroying the original before the reads shows that the copies keep the first block
        // alive by themselves.
        original.reset();
        checks.expect(docs_of(copy) == std::vector<std::uint32_t>{0, 1, 2, 3, 4}, "copy's documents");
        checks.expect(values_of(copy) == std::vector<double>{1, 2, 3, 4, 5}, "copy's values");
        checks.expect(docs_of(second).size() == 6 && second.value(5) == 7.0, "second copy's append");
        WeightColumn moved = std::move(copy);
        checks.expect(docs_of(moved).size() == 5 && copy.docs().empty(), "a move takes the lists");
        moved = moved;  // assigned itself: unchanged
        checks.expect(docs_of(moved).size() == 5, "self-assignment");
    });

    checks.run("room in a shared block, then a copy that appends", [&] {
        // The two takes below, 3 and 5, use up the 8 asked for here, so `first` has no spare room
        // before its neighbour.
        auto block = std::make_shared<lexoran::core::PostingBlock>(8, 1);
        lexoran::core::ListArena arena(block);
        const auto family = lexoran::core::make_family(profile, table, block, lexoran::core::ListArena::layout(*block));
        WeightColumn first(family, arena.take(3));
        WeightColumn next(family, arena.take(5));
        // Each push pairs a code with the table entry it selects: code 0 with 0.5, 1 with 1.5, 2
        // with 2.5.
        for (std::uint32_t d = 0; d < 3; ++d) first.push_code(d * 2, static_cast<std::uint16_t>(d), (*table)[d], 0.0, true);
        for (std::uint32_t d = 0; d < 5; ++d) next.push_code(d + 10, 1, 1.5, 0.0, true);
        first.finish();
        next.finish();
        checks.expect(docs_of(first) == std::vector<std::uint32_t>{0, 2, 4} && values_of(first) == std::vector<double>{0.5, 1.5, 2.5},
                      "first column");
        checks.expect(docs_of(next) == std::vector<std::uint32_t>{10, 11, 12, 13, 14}, "next column, beside it");
        WeightColumn copy = first;
        copy.push_code(30, 2, 2.5, 0.0, true);  // moves to a block of its own: `next` untouched
        // Had the fourth entry been written in place, it could have landed on the neighbour's
        // first document, turning 10 into 30.
        checks.expect(docs_of(next).front() == 10 && docs_of(copy).size() == 4 && docs_of(first).size() == 3,
                      "an append past the room copies the lists out");
        checks.expect(copy.coded() && first.table() == copy.table(), "the family's table stays shared");
    });

    checks.run("a view, checked once, then owned", [&] {
        const auto docs = std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{3, 7, 9});
        const std::vector<double> weights{0.25, 4.0, 1.0};
        lexoran::core::Checksum sum;
        // The digest covers the raw bytes of the documents first and then the weights; check()
        // accepts the view only for a matching sum.
        sum.update(std::as_bytes(std::span<const std::uint32_t>(*docs)));
        sum.update(std::as_bytes(std::span<const double>(weights)));
        // No table is given, so the weights are plain doubles. The family gets `weights` as a bare
        // pointer, so that vector must outlive the views that read it.
        const auto family = lexoran::core::make_family(profile, nullptr, docs, {docs->data(), weights.data(), 0});
        WeightColumn view = WeightColumn::viewing_unchecked(family, *docs, {weights, {}}, sum.digest());
        checks.expect(view.unchecked() && view.is_view(), "unchecked view");
        std::mutex lock;
        view.check(lock);
        checks.expect(!view.unchecked() && view.listed_max() >= 4.0 && view.listed_max() < 4.001, "checked, noted");
        // The lists are the same good ones and one bit of the digest is flipped, so the checksum
        // alone can cause the refusal.
        WeightColumn bad = WeightColumn::viewing_unchecked(family, *docs, {weights, {}}, sum.digest() ^ 1);
        bool refused = false;
        try {
            bad.check(lock);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        checks.expect(refused && bad.unchecked(), "a wrong checksum is refused");
        // Equal contents at another address, with the correct digest: the refusal must come from
        // comparing locations, and already at construction.
        const std::vector<double> elsewhere = weights;
        bool misplaced = false;
        try {
            WeightColumn::viewing_unchecked(family, *docs, {elsewhere, {}}, sum.digest());
        } catch (const std::logic_error&) {
            misplaced = true;
        }
        checks.expect(misplaced, "weights away from where the family's layout puts them are refused");
        view.own();
        // The pointer must differ while the contents match, which tells a real copy from a view
        // that merely changed its flag.
        checks.expect(!view.is_view() && view.docs().data() != docs->data() && docs_of(view) == *docs, "owned copy");
    });
}

}  // namespace

int main() {
    Checks checks;
    check_bounds(checks);
    check_noted(checks);
    check_sharing(checks);
    return checks.exit_code();
}
