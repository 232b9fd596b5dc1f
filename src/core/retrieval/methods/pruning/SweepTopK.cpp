#include "core/retrieval/methods/pruning/SweepTopK.hpp"

#include <algorithm>

#include "core/retrieval/RetrievalCosts.hpp"

namespace lexoran::core {

namespace {

// The sweep passes over blocks of documents whose sums cannot reach the threshold.
constexpr std::size_t kSweepBlock = FullArrayScores::kBlock;
// The sweep seeds from the best document of this many blocks per document wanted: more seeds
// than wanted lift the threshold nearer the n-th score before the sums are read (measured on real
// vocabulary: 4 looked up least; 2 and 12 more).
constexpr std::size_t kSeedBlocksPerWanted = 4;

}  // namespace

std::size_t SweepTopK::seed_from_sums(PruningState& state, std::size_t n) {
    // The best sum of each of the blocks with the best sums: where the sums are much of the
    // score, these are close to the first n, and the threshold starts near its end.
    const double* sums = sums_->scores().data();
    const auto block_high = sums_->block_maxima();
    fresh_.clear();
    for (const std::uint32_t b :
         state.pick_largest(block_high.size(), kSeedBlocksPerWanted * n, [&](std::uint32_t b) { return block_high[b]; })) {
        const std::size_t begin = b * kSweepBlock;
        const std::size_t end = std::min(doc_count_, begin + kSweepBlock);
        const auto doc = static_cast<std::uint32_t>(std::max_element(sums + begin, sums + end) - sums);
        if (!state.is_seed(doc)) fresh_.push_back(doc);
    }
    std::sort(fresh_.begin(), fresh_.end());
    state.add_seeds(fresh_);
    return fresh_.size();
}

bool SweepTopK::read(PruningState& state, std::size_t n, WorkBudget& work, std::vector<Ranked>& out) {
    const std::span<const ColumnCursor> terms = state.terms();
    const std::size_t count = terms.size();
    const std::size_t first = state.essential_from(state.threshold());
    if (first == count) return state.take_best(out);
    work.charge(retrieval_cost::sweep_cost(terms, first, doc_count_));
    // The essential tokens' sums, scored as a full array scores a query (any order of adding
    // them makes a bound the reach test takes).
    if (!sums_) sums_.emplace(doc_count_);
    sums_->score(state.essential_tokens(first));
    const double* sums = sums_->scores().data();
    const auto block_high = sums_->block_maxima();
    work.charge(seed_from_sums(state, n) * count * retrieval_cost::kLookup);
    // Sums stay as they are while the threshold rises: the left-out terms stay those left out
    // under the threshold the sums were made for.
    const ReachTest& reach = state.reach();
    const double rest = state.left_out_bound(first);
    double bar = state.threshold();
    // Every document whose sum reaches the threshold now is tested against block bounds, and
    // about one lookup each: when that would cost more than is left, give up before any.
    reaching_.clear();
    for (std::size_t b = 0; b < block_high.size(); ++b) {
        if (reach.below(block_high[b] + rest, bar)) continue;
        const std::size_t begin = b * kSweepBlock;
        reach.collect_reaching(sums, begin, std::min(doc_count_, begin + kSweepBlock), rest, bar, reaching_);
    }
    if (!work.affords(reaching_.size() * (first + retrieval_cost::kLookup))) return false;
    std::size_t steps = 0;  // block bounds read
    std::size_t looked_up = 0;
    std::size_t seed = 0;
    for (const std::uint32_t d : reaching_) {
        if (reach.below(sums[d] + rest, bar)) continue;  // the threshold has risen since
        if (state.seeded(seed, d)) continue;
        if (state.look_up_rest(d, sums[d], first, bar, false, looked_up)) bar = state.threshold();
        steps += first;
        if (steps + looked_up >= WorkBudget::kChargeEvery) {
            work.charge(steps + looked_up * retrieval_cost::kLookup);
            steps = looked_up = 0;
            if (work.exceeded()) return false;
        }
    }
    return state.take_best(out);
}

}  // namespace lexoran::core
