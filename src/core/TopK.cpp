/*
 * Ranks an already scored query by merging two ordered streams: the best n candidates, each with
 * its own score, and the remaining documents, which tie on one score and so rank by index alone.
 */
#include "core/TopK.hpp"

#include <algorithm>

namespace lexoran::core {

void select_top(const ScoreKernel& kernel, std::size_t n, std::vector<Ranked>& out) {
    out.clear();
    if (n == 0) return;

    BestN best;
    // Keeping n candidates is enough, since the result has room for no more.
    best.reset(n);
    for (const std::uint32_t doc : kernel.candidates()) best.offer({kernel.score_of(doc), doc});
    std::vector<Ranked> listed;
    best.take(listed);

    // The other documents all share one score and come in ascending index order; merge lazily.
    const double shared = kernel.shared_score();
    const auto doc_count = static_cast<std::uint32_t>(kernel.doc_count());
    std::uint32_t next_plain = 0;
    auto advance_plain = [&] {
        while (next_plain < doc_count && kernel.is_candidate(next_plain)) ++next_plain;
    };
    advance_plain();
    std::size_t i = 0;
    out.reserve(n);
    while (out.size() < n) {
        const bool have_listed = i < listed.size();
        const bool have_plain = next_plain < doc_count;
        if (!have_listed && !have_plain) break;
        const Ranked plain{shared, next_plain};
        // With listed scores 2 and -1 and a shared score of 0, the 2 goes first, then plain
        // documents while they last, then the -1 if there is still room.
        if (have_listed && (!have_plain || ranks_before(listed[i], plain))) {
            out.push_back(listed[i++]);
        } else {
            out.push_back(plain);
            ++next_plain;
            advance_plain();
        }
    }
}

}  // namespace lexoran::core
