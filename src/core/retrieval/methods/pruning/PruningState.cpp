/*
 * Prepares an attempt at a query's first n documents and scores candidates for it. A successful
 * start() must come first: it builds the cursors, bound prefixes and floor. Seeding and
 * look_up_rest() then offer documents to the same best_, whose n-th score raises the threshold.
 * Both move the shared cursors and overwrite products_, so documents must ascend between rewinds.
 */
#include "core/retrieval/methods/pruning/PruningState.hpp"

#include "core/retrieval/RetrievalCosts.hpp"

namespace lexoran::core {

namespace {

// A term's product (or bound) once per token of the query that holds it.
inline double add_tokens(double sum, double product, std::uint32_t tokens) noexcept {
    for (std::uint32_t k = 0; k < tokens; ++k) sum += product;
    return sum;
}

}  // namespace

bool PruningState::start(std::span<const QueryTerm> query, std::size_t n) {
    if (n == 0 || query.empty() || !collect_prunable(query, doc_count_, collected_, token_term_)) return false;
    const auto limit = static_cast<std::uint32_t>(doc_count_);
    terms_.clear();
    for (const PrunableTerm& collected : collected_) terms_.emplace_back(collected, limit);
    products_.assign(terms_.size(), 0.0);
    prefix_bound_.assign(terms_.size() + 1, 0.0);
    // Bounds 1 and 2, held by two tokens and one, give prefixes 0, 2, 4; under a threshold of 3
    // only the second term is essential.
    for (std::size_t t = 0; t < terms_.size(); ++t)
        prefix_bound_[t + 1] = add_tokens(prefix_bound_[t], terms_[t].bound(), terms_[t].tokens());
    block_prefix_.assign(terms_.size() + 1, 0.0);
    reach_ = ReachTest(token_term_.size());
    // Only a view: the caller's tokens must outlive the attempt.
    query_ = query;
    best_.reset(n);
    floor_ = champion_floor(collected_, n, doc_count_);
    return true;
}

std::span<const QueryTerm> PruningState::essential_tokens(std::size_t first) {
    essential_.clear();
    for (std::size_t token = 0; token < query_.size(); ++token)
        if (token_term_[token] >= first) essential_.push_back(query_[token]);
    return essential_;
}

void PruningState::seed(std::size_t n, WorkBudget& work) {
    const ColumnCursor& strongest = terms_.back();
    seeds_.clear();
    // One idf >= 0 scales the whole list, so the largest values are also the largest products.
    for (const std::uint32_t i : pick_largest(strongest.listed(), n, [&](std::uint32_t i) { return strongest.listed_value(i); }))
        seeds_.push_back(strongest.listed_doc(i));
    std::sort(seeds_.begin(), seeds_.end());
    work.charge(strongest.listed() + seeds_.size() * terms_.size() * retrieval_cost::kLookup);
    score_seeds(seeds_);
}

void PruningState::add_seeds(std::span<const std::uint32_t> docs) {
    score_seeds(docs);
    const std::size_t old = seeds_.size();
    seeds_.insert(seeds_.end(), docs.begin(), docs.end());
    std::inplace_merge(seeds_.begin(), seeds_.begin() + static_cast<std::ptrdiff_t>(old), seeds_.end());
}

void PruningState::score_seeds(std::span<const std::uint32_t> docs) {
    for (const std::uint32_t doc : docs) best_.offer({score(doc), doc});
    // Later seeds or the reading may ask for smaller documents, which cursors left here would
    // miss.
    for (ColumnCursor& term : terms_) term.rewind();
}

bool PruningState::look_up_rest(std::uint32_t doc, double essential_sum, std::size_t first, double bar,
                                bool essentials_known, std::size_t& looked_up) {
    for (std::size_t t = 0; t < first; ++t)
        block_prefix_[t + 1] = add_tokens(block_prefix_[t], terms_[t].block_bound(doc), terms_[t].tokens());
    if (reach_.below(essential_sum + block_prefix_[first], bar)) return false;
    // The strongest left-out term first: its lookup lowers the bound the most.
    double known = essential_sum;
    // With essential sum 3, block bounds 1 and 2 and bar 5.5, 6 passes; a product of 0.5 for term
    // 1 leaves 3.5 + 1, and term 0 is never looked up.
    for (std::size_t t = first; t-- > 0;) {
        products_[t] = terms_[t].product_at(doc);
        ++looked_up;
        known = add_tokens(known, products_[t], terms_[t].tokens());
        if (reach_.below(known + block_prefix_[t], bar)) return false;
    }
    if (!essentials_known) {
        for (std::size_t t = first; t < terms_.size(); ++t) products_[t] = terms_[t].product_at(doc);
        looked_up += terms_.size() - first;
    }
    // Summed afresh from products_ in query order, since `known` was added in another order and
    // may round differently.
    offer_scored(doc);
    return true;
}

bool PruningState::take_best(std::vector<Ranked>& out) {
    if (!(best_.full() && best_.worst().score > 0.0)) return false;
    best_.take(out);
    return true;
}

}  // namespace lexoran::core
