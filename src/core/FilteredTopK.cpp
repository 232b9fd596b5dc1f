/*
 * Ranks the best n documents a filter allows and writes rankings out as fixed-length rows. A short
 * allowed list is scored outright; otherwise the listed candidates are ranked first and merged
 * with the allowed documents that share one score.
 */
#include "core/FilteredTopK.hpp"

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
    // Keeping n listed documents is enough, since merging others in can only push them further
    // down.
    for (const std::uint32_t doc : scores.candidates())
        if (allowed.allows(doc)) best.offer({scores.score_of(doc), doc});
    std::vector<Ranked> listed;
    best.take(listed);

    // The allowed documents that no token lists share one score and come in ascending index
    // order, as the ranking order wants them: merge them in lazily.
    const double shared = scores.shared_score();
    std::size_t next_plain = 0;
    // Moves next_plain to the first allowed non-candidate at or after it; bit_length() or more
    // means none is left.
    const auto advance_plain = [&] {
        next_plain = allowed.next_allowed(next_plain);
        while (next_plain < allowed.bit_length() && scores.is_candidate(static_cast<std::uint32_t>(next_plain)))
            next_plain = allowed.next_allowed(next_plain + 1);
    };
    advance_plain();
    std::size_t i = 0;
    out.reserve(n);
    while (out.size() < n) {
        const bool have_listed = i < listed.size();
        const bool have_plain = next_plain < allowed.bit_length();
        if (!have_listed && !have_plain) break;
        const Ranked plain{shared, static_cast<std::uint32_t>(next_plain)};
        // With a shared score of 0 and listed scores 2 and -1, the order is 2, the plain
        // documents, then -1.
        if (have_listed && (!have_plain || ranks_before(listed[i], plain))) {
            out.push_back(listed[i++]);
        } else {
            out.push_back(plain);
            ++next_plain;
            advance_plain();
        }
    }
}

void write_ranked_row(const std::vector<Ranked>& ranked, std::size_t n, double* scores, std::int64_t* indices) noexcept {
    const std::size_t filled = std::min(n, ranked.size());
    for (std::size_t i = 0; i < filled; ++i) {
        scores[i] = ranked[i].score;
        indices[i] = ranked[i].doc;
    }
    // The row always has n slots: three results for n = 5 leave NaN and -1 in slots 3 and 4.
    std::fill(scores + filled, scores + n, std::numeric_limits<double>::quiet_NaN());
    std::fill(indices + filled, indices + n, std::int64_t{-1});
}

}  // namespace lexoran::core
