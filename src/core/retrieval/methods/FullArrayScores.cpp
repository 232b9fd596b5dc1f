#include "core/retrieval/methods/FullArrayScores.hpp"

#include <algorithm>
#include <cmath>

#include "core/retrieval/NthLargestFloor.hpp"
#include "core/retrieval/RadixRank.hpp"
#include "core/retrieval/ScoreKernels.hpp"

namespace lexoran::core {

namespace {

// Documents are scored a chunk at a time, every token in query order, so that a chunk's scores
// stay in cache while each token's weights stream past (a token at a time over the whole array
// would read and write every score once per token).
constexpr std::size_t kChunk = 1 << 14;
// Documents are ranked block by block: the largest score of every block first (a vectorisable
// pass), then only the blocks that can hold one of the first n, in groups of kGroup.
constexpr std::size_t kBlock = FullArrayScores::kBlock;
static_assert(kChunk % kBlock == 0);
constexpr std::size_t kGroup = 8;

// Listed weights from position `first` on, read as from 0.
inline PlainValues from(PlainValues values, std::size_t first) noexcept { return {values.values + first}; }
inline CodedValues from(CodedValues values, std::size_t first) noexcept { return {values.codes + first, values.table}; }

}  // namespace

void FullArrayScores::score(std::span<const QueryTerm> terms) {
    const std::size_t count = scores_.size();
    next_.assign(terms.size(), 0);
    whole_.clear();
    scaled_at_.clear();
    scaled_.clear();
    for (const QueryTerm& term : terms) {
        const WholeWeights whole = term.column->whole_if_common();
        whole_.push_back(whole);
        scaled_at_.push_back(scaled_.size());
        if (whole.codes != nullptr) {
            scaled_.resize(scaled_.size() + whole.table_size + 1);
            whole.scale_codes(term.idf, scaled_.data() + scaled_at_.back());
        }
    }
    block_max_.resize((count + kBlock - 1) / kBlock);
    for (std::size_t begin = 0; begin < count; begin += kChunk) {
        const std::size_t end = std::min(count, begin + kChunk);
        score_chunk(terms, begin, end);
        note_block_maxima(begin, end);  // while the chunk is in cache
    }
}

void FullArrayScores::score_chunk(std::span<const QueryTerm> terms, std::size_t begin, std::size_t end) {
    double* scores = scores_.data();
    // The chunk is cleared by the first token, or by adding into zeros when the first come whole.
    bool cleared = false;
    const auto clear = [&] {
        if (!cleared) std::fill(scores + begin, scores + end, 0.0);
        cleared = true;
    };
    for (std::size_t token = 0; token < terms.size();) {
        if (whole_[token].codes != nullptr) {
            // A run of coded whole columns: each score read and written once for all of them.
            const std::uint16_t* codes[kMostTermsAtOnce];
            const double* scaled[kMostTermsAtOnce];
            std::size_t run = 0;
            for (; run < kMostTermsAtOnce && token < terms.size() && whole_[token].codes != nullptr; ++run, ++token) {
                codes[run] = whole_[token].codes;
                scaled[run] = scaled_.data() + scaled_at_[token];
            }
            add_coded_terms(run, !cleared, scores, codes, scaled, begin, end);
            cleared = true;
            continue;
        }
        if (whole_[token].values != nullptr) {
            // The same for a run of columns kept whole as doubles.
            const double* weights[kMostTermsAtOnce];
            double idfs[kMostTermsAtOnce];
            std::size_t run = 0;
            for (; run < kMostTermsAtOnce && token < terms.size() && whole_[token].values != nullptr; ++run, ++token) {
                weights[run] = whole_[token].values;
                idfs[run] = terms[token].idf;
            }
            add_whole_terms(run, !cleared, scores, weights, idfs, begin, end);
            cleared = true;
            continue;
        }
        const WeightColumn& column = *terms[token].column;
        const double idf = terms[token].idf;
        clear();
        const SparseVector& base = *column.profile();
        const auto docs = column.docs();
        std::size_t& next = next_[token];  // the token's first posting in this chunk
        column.with_values([&](auto values) {
            // Adding a zero never changes a score that started at +0.0 (see ListedScores).
            if (base.fill * idf == 0.0 && base.docs.empty()) {
                const std::size_t stop = static_cast<std::size_t>(
                    std::lower_bound(docs.begin() + static_cast<std::ptrdiff_t>(next), docs.end(), end) - docs.begin());
                add_listed(scores, docs.data() + next, from(values, next), stop - next, idf);
                next = stop;
                return;
            }
            for (std::size_t d = begin; d < end; ++d) {
                double value;
                if (next < docs.size() && docs[next] == d)
                    value = values[next++];
                else
                    value = base.at(d);
                scores[d] += value * idf;
            }
        });
        ++token;
    }
    clear();
}

void FullArrayScores::note_block_maxima(std::size_t begin, std::size_t end) {
    for (std::size_t first = begin; first < end; first += kBlock)
        block_max_[first / kBlock] = largest_of<kBlock>(scores_.data() + first, std::min(kBlock, end - first));
}

bool FullArrayScores::select_by_floors(std::size_t n, double floor, std::vector<Ranked>& out) {
    const std::size_t count = scores_.size();
    const double* scores = scores_.data();
    const std::size_t blocks = block_max_.size();
    // n blocks whose largest scores reach a value hold n documents that reach it; with fewer blocks
    // than documents wanted, every block is looked at.
    const double block_bar =
        blocks >= n ? std::max(floor, nth_largest_floor<double>(block_max_, n, nth_block_)) : floor;
    // A block of NaN alone has the largest score -infinity, which no document of it reaches.
    if (blocks >= n && !(block_bar > -HUGE_VAL)) return false;
    // The same argument for groups, within the blocks that reach the bar: the n-th largest group
    // maximum is a floor nearer the n-th score, and far fewer documents reach it.
    // Kept without a branch (which half the tests would mispredict): written, then counted.
    const std::size_t most_groups = (count + kGroup - 1) / kGroup;
    if (group_at_.size() < most_groups) {
        group_at_.resize(most_groups);
        group_max_.resize(most_groups);
    }
    std::size_t groups = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (!(block_max_[b] >= block_bar)) continue;
        const std::size_t end = std::min(count, (b + 1) * kBlock);
        for (std::size_t group = b * kBlock; group < end; group += kGroup) {
            const double high = largest_of<kGroup>(scores + group, std::min(kGroup, end - group));
            group_at_[groups] = static_cast<std::uint32_t>(group);
            group_max_[groups] = high;
            groups += high >= block_bar;
        }
    }
    double bar = block_bar;
    if (groups > n) bar = std::max(bar, nth_largest_floor<double>({group_max_.data(), groups}, n, nth_block_));
    if (!(bar > -HUGE_VAL)) {
        // No floor yet: a corpus of fewer groups than documents wanted (every group is kept), or
        // groups of NaN alone. The floor from the scores that are numbers, when n of them are.
        numbers_.clear();
        for (std::size_t d = 0; d < count; ++d)
            if (!std::isnan(scores[d])) numbers_.push_back(scores[d]);
        if (numbers_.size() < n) return false;
        bar = std::max(bar, nth_largest_floor<double>(numbers_, n, nth_block_));
        if (!(bar > -HUGE_VAL)) return false;
    }
    // Sized once for the largest query: growing it would clear what is written over anyway.
    if (candidates_.size() < groups * kGroup) candidates_.resize(groups * kGroup);
    std::size_t kept = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        if (!(group_max_[g] >= bar)) continue;
        const std::size_t group_end = std::min(count, std::size_t{group_at_[g]} + kGroup);
        for (std::size_t d = group_at_[g]; d < group_end; ++d) {
            candidates_[kept] = {scores[d], static_cast<std::uint32_t>(d)};
            kept += scores[d] >= bar;
        }
    }
    if (kept < n) return false;  // a floor given that was not one
    // Every candidate is a number, and they come in document order.
    rank_first(std::span<Ranked>(candidates_.data(), kept), n, sorted_, out);
    return true;
}

void FullArrayScores::rank_by_blocks(std::size_t n, double floor, std::vector<Ranked>& out) {
    out.clear();
    if (n == 0 || select_by_floors(n, floor, out)) return;
    // No floor: fewer than n numbers above -infinity, or fewer than n reach the floor given.
    // Every document takes part.
    BestN best;
    best.reset(n);
    const double* scores = scores_.data();
    for (std::size_t d = 0; d < scores_.size(); ++d) best.offer({scores[d], static_cast<std::uint32_t>(d)});
    best.take(out);
}

}  // namespace lexoran::core
