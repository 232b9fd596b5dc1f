#include "core/retrieval/RetrievalCosts.hpp"

namespace lexoran::core::retrieval_cost {

std::size_t walk_cost(std::span<const ColumnCursor> terms, std::size_t first) {
    std::size_t postings = 0;
    for (std::size_t t = first; t < terms.size(); ++t) postings += terms[t].listed();
    // Multiplies before dividing, so a single list still pays its half step: 1000 postings cost
    // 1500 in one list, 2500 over three.
    return postings + postings * (terms.size() - first) / kWalkTermsPerStep;
}

std::size_t sweep_cost(std::span<const ColumnCursor> terms, std::size_t first, std::size_t doc_count) {
    std::size_t postings = 0;
    // A repeated token is charged each time here, whereas the walk and the quantized reading
    // charge a term once.
    for (std::size_t t = first; t < terms.size(); ++t)
        postings += adding_cost(terms[t].whole(), doc_count, terms[t].listed()) * terms[t].tokens();
    return exhaustive(doc_count, postings);
}

// Takes no `first`: terms the threshold leaves out are charged too.
std::size_t quantized_cost(std::span<const ColumnCursor> terms, std::size_t doc_count) {
    std::size_t postings = 0;
    for (const ColumnCursor& term : terms)
        postings += (term.whole().codes != nullptr ? doc_count / kLeveledDocumentsPerStep
                                                   : adding_cost(term.whole(), doc_count, term.listed()));
    return doc_count / kQuantizedDocumentsPerStep + postings;
}

TopKMethod cheapest_reading(std::span<const ColumnCursor> terms, std::size_t first, std::size_t doc_count) {
    // A sweep with no term left out is the exhaustive evaluation and more.
    const std::size_t by_walk = walk_cost(terms, first);
    // One more than the walk, so the sweep loses the comparison below when `first` is 0.
    const std::size_t by_sweep = first > 0 ? sweep_cost(terms, first, doc_count) : by_walk + 1;
    if (quantized_cost(terms, doc_count) < kQuantizedPreference * std::min(by_walk, by_sweep))
        return TopKMethod::quantized;
    return by_walk <= by_sweep ? TopKMethod::walk : TopKMethod::sweep;
}

std::size_t reading_cost(TopKMethod reading, std::span<const ColumnCursor> terms, std::size_t first, std::size_t n,
                         std::size_t doc_count) {
    // For n = 10 and three terms: 10 * 4 * 3 * 8 = 960 steps.
    const std::size_t looked_up = n * kLookedUpPerWanted * terms.size() * kLookup;
    switch (reading) {
        case TopKMethod::walk: return walk_cost(terms, first) + looked_up;
        case TopKMethod::sweep: return sweep_cost(terms, first, doc_count) * kSweepRiskPercent / 100 + looked_up;
        default: return quantized_cost(terms, doc_count) + looked_up;
    }
}

AttemptPlan plan(std::span<const QueryTerm> query, std::size_t doc_count, TopKMethod method) {
    std::size_t listed = 0;
    std::size_t adding = 0;  // what adding the tokens costs, as postings
    for (const QueryTerm& term : query) {
        const std::size_t postings = term.column->docs().size();
        listed += postings;
        adding += adding_cost(term.column->whole_if_common(), doc_count, postings);
    }
    const TopKMethod exhaustive_method =
        method == TopKMethod::full_array || (method != TopKMethod::listed && full_array_pays(doc_count, listed))
            ? TopKMethod::full_array
            : TopKMethod::listed;
    // What the exhaustive method that ends the plan costs: pruning must beat that one. Listed
    // scores of a few short lists cost far less than a full array of a large corpus: pruned
    // against the full array's price, such a query paid the fixed costs of a reading (or of a
    // full array) that a walk of its few postings avoids.
    const std::size_t exhaustive_steps =
        exhaustive_method == TopKMethod::full_array ? exhaustive(doc_count, adding) : listed_cost(listed);
    AttemptPlan attempts;
    if (method == TopKMethod::walk || method == TopKMethod::sweep || method == TopKMethod::quantized) {
        attempts.add({method, kUnlimited});
    } else if (method == TopKMethod::automatic && doc_count >= kPruningFromDocuments) {
        attempts.add({TopKMethod::automatic, pruning_budget(exhaustive_method == TopKMethod::full_array
                                                                ? exhaustive_steps
                                                                : listed_pruned_cost(listed))});
        // Approximate sums of every document cost a fraction of exact ones where the common terms
        // are kept as levels: tried when its cost, lookups included, stays below the exhaustive
        // method's (it checks that before any work), keeping the sums a first try made. Against
        // listed scores that is a query of lists long enough to outweigh its pass over every
        // document (on 1M documents, from about 30k postings on); not tried where that pass alone
        // costs more than they do.
        if (exhaustive_method == TopKMethod::full_array || doc_count / kQuantizedDocumentsPerStep < exhaustive_steps)
            attempts.add({TopKMethod::quantized, exhaustive_steps});
    }
    attempts.add({exhaustive_method, kUnlimited});
    return attempts;
}

}  // namespace lexoran::core::retrieval_cost
