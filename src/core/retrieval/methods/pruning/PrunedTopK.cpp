#include "core/retrieval/methods/pruning/PrunedTopK.hpp"

#include <concepts>

namespace lexoran::core {

namespace {

// What every reading offers: it reads a started attempt to its end, writing the first n when it
// answers (seeded beforehand unless it is the quantized reading).
template <class Reading>
concept PrunedReading = requires(Reading reading, PruningState& state, std::size_t n, WorkBudget& work,
                                 std::vector<Ranked>& out) {
    { reading.read(state, n, work, out) } -> std::same_as<bool>;
};
static_assert(PrunedReading<WalkTopK> && PrunedReading<SweepTopK> && PrunedReading<QuantizedTopK>);

}  // namespace

TopKMethod PrunedTopK::reading_for(TopKMethod method, double threshold) const {
    if (method != TopKMethod::automatic) return method;
    return retrieval_cost::cheapest_reading(state_.terms(), state_.essential_from(threshold), state_.doc_count());
}

std::size_t PrunedTopK::reading_cost(TopKMethod reading, std::size_t n, double threshold) const {
    return retrieval_cost::reading_cost(reading, state_.terms(), state_.essential_from(threshold), n,
                                        state_.doc_count());
}

TopNOutcome PrunedTopK::rank(const TopNQuery& query, const retrieval_cost::Attempt& attempt,
                             std::vector<Ranked>& out) {
    const std::size_t n = query.n;
    if (!state_.start(query.tokens, n)) return TopNOutcome::gave_up(-HUGE_VAL);
    WorkBudget work(attempt.budget);
    const auto give_up = [&] { return TopNOutcome::gave_up(state_.threshold()); };
    // Seeding costs n lookups per term: only when the floor alone already leaves a reading that
    // the budget affords (the threshold only rises from there).
    const TopKMethod guess = reading_for(attempt.method, state_.threshold());
    if (!work.affords(state_.terms().back().listed() + reading_cost(guess, n, state_.threshold()))) return give_up();
    if (guess != TopKMethod::quantized)
        state_.seed(n, work);
    else
        state_.clear_seeds();
    const TopKMethod reading = reading_for(attempt.method, state_.threshold());
    if (!work.affords(reading_cost(reading, n, state_.threshold()))) return give_up();
    const bool answered = reading == TopKMethod::walk    ? walk_.read(state_, n, work, out)
                          : reading == TopKMethod::sweep ? sweep_.read(state_, n, work, out)
                                                         : quantized_.read(state_, n, work, out);
    return answered ? TopNOutcome::by(reading) : give_up();
}

}  // namespace lexoran::core
