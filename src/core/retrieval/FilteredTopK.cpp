/*
 * Ranks the allowed documents of a scored query and writes the ranking as a fixed-width row. A
 * filter in list form has each of its documents scored; one in bit form has the candidates scored,
 * then the other allowed documents merged in at their shared score.
 */
#include "core/retrieval/FilteredTopK.hpp"

#include <algorithm>
#include <limits>

namespace lexoran::core {

void rank_allowed(const ListedScores& scores, const DocumentFilter& allowed, std::size_t n, std::vector<Ranked>& out) {
    out.clear();
    n = std::min(n, allowed.allowed_count());
    if (n == 0) return;
    BestN best;
    best.reset(n);
    if (allowed.is_list()) {
        // Few documents allowed: each one's exact score decides.
        for (const std::uint32_t doc : allowed.list()) best.offer({scores.score_of(doc), doc});
        best.take(out);
        return;
    }
    for (const std::uint32_t doc : scores.candidates())
        if (allowed.allows(doc)) best.offer({scores.score_of(doc), doc});
    std::vector<Ranked> listed;
    best.take(listed);

    // The allowed documents that no token lists share one score: merged in lazily.
    const std::uint64_t end = allowed.bit_length();
    // The callback returns the first allowed document at or after d that is not a candidate, or
    // `end`. Candidates must be skipped because they were already offered above and would
    // otherwise appear twice.
    merge_shared(listed, scores.shared_score(), n, end, [&](std::uint64_t d) -> std::uint64_t {
        d = allowed.next_allowed(d);
        while (d < end && scores.is_candidate(static_cast<std::uint32_t>(d))) d = allowed.next_allowed(d + 1);
        return d;
    }, out);
}

void write_ranked_row(const std::vector<Ranked>& ranked, std::size_t n, double* scores, std::int64_t* indices) noexcept {
    const std::size_t filled = std::min(n, ranked.size());
    for (std::size_t i = 0; i < filled; ++i) {
        scores[i] = ranked[i].score;
        indices[i] = ranked[i].doc;
    }
    std::fill(scores + filled, scores + n, std::numeric_limits<double>::quiet_NaN());
    std::fill(indices + filled, indices + n, std::int64_t{-1});
}

}  // namespace lexoran::core
