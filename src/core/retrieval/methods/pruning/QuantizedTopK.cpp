#include "core/retrieval/methods/pruning/QuantizedTopK.hpp"

#include <algorithm>

#include "core/retrieval/NthLargestFloor.hpp"
#include "core/retrieval/RadixRank.hpp"
#include "core/retrieval/RetrievalCosts.hpp"

namespace lexoran::core {

namespace {

// From this many documents wanted on, the documents are ranked at once.
constexpr std::size_t kManyWanted = 32;

}  // namespace

std::span<std::uint32_t> QuantizedTopK::passing(float cut) {
    const float* sums = sums_->sums().data();
    const auto block_high = sums_->block_maxima();
    // Written without a branch on the sums, then counted (most fail in a passing block).
    if (passing_.size() < doc_count_) passing_.resize(doc_count_);
    std::size_t kept = 0;
    for (std::size_t b = 0; b < block_high.size(); ++b) {
        if (block_high[b] < cut) continue;
        const std::size_t end = std::min(doc_count_, (b + 1) * QuantizedSums::kBlock);
        for (std::size_t d = b * QuantizedSums::kBlock; d < end; ++d) {
            passing_[kept] = static_cast<std::uint32_t>(d);
            kept += sums[d] >= cut;
        }
    }
    return {passing_.data(), kept};
}

bool QuantizedTopK::read(PruningState& state, std::size_t n, WorkBudget& work, std::vector<Ranked>& out) {
    if (!sums_) sums_.emplace(doc_count_);
    if (!sums_of_query_) {
        if (!sums_->score(state.collected())) return false;
        sums_of_query_ = true;
        work.charge(retrieval_cost::quantized_cost(state.terms(), doc_count_));
    }
    const float* sums = sums_->sums().data();
    // n documents reach the n-th largest of these sums (a float each), and their exact scores
    // reach it less the margin.
    const auto raise_floor = [&](std::span<const float> highs) {
        state.raise_floor(sums_->lowest_score(nth_largest_floor(highs, n, nth_high_)));
    };
    if (sums_->block_maxima().size() >= n) raise_floor(sums_->block_maxima());
    float cut = sums_->cutoff(state.threshold());
    std::span<std::uint32_t> reaching = passing(cut);
    const bool many = n >= kManyWanted;
    if (many && reaching.size() > n) {
        // For many documents the n-th largest block maximum is loose (most blocks hold one good
        // document); the n-th largest sum among these documents is close to the n-th score.
        reaching_sums_.clear();
        for (const std::uint32_t d : reaching) reaching_sums_.push_back(sums[d]);
        raise_floor(reaching_sums_);
        cut = sums_->cutoff(state.threshold());
        reaching = reaching.first(static_cast<std::size_t>(
            std::remove_if(reaching.begin(), reaching.end(), [&](std::uint32_t d) { return sums[d] < cut; }) -
            reaching.begin()));
    }
    // Each is scored whole: when that costs more than is left, give up before any.
    if (!work.affords(reaching.size() * state.terms().size() * retrieval_cost::kLookup)) return false;
    if (many) {
        // All of them, then ranked at once: a heap of n pays its depth for each.
        many_.clear();
        for (const std::uint32_t d : reaching) many_.push_back({state.score(d), d});
        // Documents no term lists score 0: the n-th must beat it.
        if (many_.size() < n) return false;
        rank_first(many_, n, ranked_scratch_, out);
        return out.back().score > 0.0;
    }
    for (const std::uint32_t d : reaching) {
        if (sums[d] < cut) continue;  // the threshold has risen since
        state.offer({state.score(d), d});
        cut = sums_->cutoff(state.threshold());
    }
    return state.take_best(out);
}

}  // namespace lexoran::core
