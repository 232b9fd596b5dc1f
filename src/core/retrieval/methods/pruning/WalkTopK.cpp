#include "core/retrieval/methods/pruning/WalkTopK.hpp"

#include "core/retrieval/RetrievalCosts.hpp"

namespace lexoran::core {

namespace {

// From this fraction of the documents on, the walk judges its pace.
constexpr std::size_t kProjectFrom = 16;

}  // namespace

bool WalkTopK::read(PruningState& state, std::size_t /*n*/, WorkBudget& work, std::vector<Ranked>& out) {
    const std::span<ColumnCursor> terms = state.terms();
    const std::size_t count = terms.size();
    const std::size_t doc_count = state.doc_count();
    const auto limit = static_cast<std::uint32_t>(doc_count);
    const ReachTest& reach = state.reach();
    double bar = state.threshold();
    std::size_t first = state.essential_from(bar);
    std::uint32_t doc = first < count ? state.first_listed(first) : limit;
    std::size_t seed = 0;
    // Work since the last charge: documents visited, essential cursors compared, block bounds
    // read, lookups.
    std::size_t visited = 0;
    std::size_t merged = 0;
    std::size_t bounded = 0;
    std::size_t looked_up = 0;
    while (doc < limit) {
        // Every essential cursor is at the first posting at or after doc.
        double sum = 0.0;
        std::uint32_t next = limit;
        for (std::size_t t = first; t < count; ++t) {
            ColumnCursor& term = terms[t];
            double product = 0.0;
            if (term.doc() == doc) {
                product = term.product();
                for (std::uint32_t k = 0; k < term.tokens(); ++k) sum += product;
                term.next();
            }
            state.product(t) = product;
            next = std::min(next, term.doc());
        }
        ++visited;
        merged += count - first;
        if (!state.seeded(seed, doc) && !reach.below(sum + state.left_out_bound(first), bar)) {
            bounded += first;
            if (state.look_up_rest(doc, sum, first, bar, true, looked_up)) {
                bar = state.threshold();
                if (const std::size_t now = state.essential_from(bar); now != first) {
                    first = now;
                    next = first < count ? state.first_listed(first) : limit;
                }
            }
        }
        doc = next;
        if (merged + bounded >= WorkBudget::kChargeEvery) {
            work.charge(visited + merged / retrieval_cost::kWalkTermsPerStep + bounded +
                        looked_up * retrieval_cost::kLookup);
            visited = merged = bounded = looked_up = 0;
            if (work.exceeded()) return false;
            // The lists spread over the documents: a walk whose pace so far would carry it past
            // the budget gives up early rather than after spending it (then the full array).
            if (doc >= doc_count / kProjectFrom && work.projected_past(doc, doc_count)) return false;
        }
    }
    return state.take_best(out);
}

}  // namespace lexoran::core
