#include "core/retrieval/methods/BlockMaxTopK.hpp"

#include <algorithm>
#include <cmath>

#include "core/retrieval/NthLargestFloor.hpp"
#include "core/retrieval/RadixRank.hpp"
#include "core/retrieval/RetrievalCosts.hpp"
#include "core/retrieval/ScoreKernels.hpp"

namespace lexoran::core {

namespace {

// A term's product (or bound) once per token of the query that holds it.
inline double add_tokens(double sum, double product, std::uint32_t tokens) noexcept {
    for (std::uint32_t k = 0; k < tokens; ++k) sum += product;
    return sum;
}

// The walk charges its work in rounds of this many steps.
constexpr std::size_t kChargeEvery = 1 << 12;
// From this fraction of the documents on, the walk judges its pace.
constexpr std::size_t kProjectFrom = 16;
// The sweep passes over blocks of documents whose sums cannot reach the threshold.
constexpr std::size_t kSweepBlock = FullArrayScores::kBlock;
// The sweep seeds from the best document of this many blocks per document wanted: more seeds
// than wanted lift the threshold nearer the n-th score before the sums are read (measured on real
// vocabulary: 4 looked up least; 2 and 12 more).
constexpr std::size_t kSeedBlocksPerWanted = 4;
// From this many documents wanted on, the quantized reading ranks its documents at once.
constexpr std::size_t kManyWanted = 32;

}  // namespace

bool BlockMaxTopK::collect_terms(std::span<const QueryTerm> query) {
    if (!collect_prunable(query, doc_count_, collected_, token_term_)) return false;
    const auto limit = static_cast<std::uint32_t>(doc_count_);
    terms_.clear();
    for (const PrunableTerm& collected : collected_) {
        const WeightColumn& column = *collected.column;
        Term term{};
        term.column = &column;
        term.idf = collected.idf;
        term.bound = collected.bound;
        term.tokens = collected.tokens;
        term.docs = column.docs().data();
        term.end = column.listed_before(limit);
        if (column.coded()) {
            term.codes = column.codes().data();
            term.table = column.code_table()->data();
        } else {
            term.values = column.plain_values().data();
        }
        term.whole = column.whole_if_common();
        term.blocks = column.block_bounds();
        terms_.push_back(term);
    }
    prefix_bound_.assign(terms_.size() + 1, 0.0);
    for (std::size_t t = 0; t < terms_.size(); ++t)
        prefix_bound_[t + 1] = add_tokens(prefix_bound_[t], terms_[t].bound, terms_[t].tokens);
    block_prefix_.assign(terms_.size() + 1, 0.0);
    reach_ = ReachTest(token_term_.size());
    return true;
}

void BlockMaxTopK::collect_essential(std::size_t first) {
    essential_.clear();
    for (std::size_t token = 0; token < query_.size(); ++token)
        if (token_term_[token] >= first) essential_.push_back(query_[token]);
}

double BlockMaxTopK::product_at(Term& term, std::uint32_t doc) {
    // Unlisted documents weigh 0 here, and adding 0 * idf leaves a sum >= +0 unchanged.
    if (!term.whole.empty()) return term.whole.at(doc) * term.idf;
    if (term.cursor < term.end && term.docs[term.cursor] < doc)
        term.cursor = seek({term.docs, term.end}, term.cursor, doc);
    if (term.cursor < term.end && term.docs[term.cursor] == doc) return term.value(term.cursor) * term.idf;
    return 0.0;
}

double BlockMaxTopK::block_bound_at(Term& term, std::uint32_t doc) {
    // Values are >= 0 and multiplying by idf >= 0 keeps their order, so the block's largest
    // value times idf bounds every product in it, and 0 that of an unlisted document.
    const auto blocks = term.blocks;
    while (term.block < blocks.size() && blocks[term.block].last_doc < doc) ++term.block;
    return term.block < blocks.size() ? blocks[term.block].largest * term.idf : 0.0;
}

void BlockMaxTopK::rewind() {
    for (Term& term : terms_) term.cursor = term.block = 0;
}

std::size_t BlockMaxTopK::essential_from(double threshold) const {
    // Terms are left out while the fold of their bounds cannot reach the threshold: a document
    // they alone list can then neither beat nor tie the n-th score.
    std::size_t first = 0;
    while (first < terms_.size() && reach_.below(prefix_bound_[first + 1], threshold)) ++first;
    return first;
}

std::uint32_t BlockMaxTopK::first_listed(std::size_t first) const {
    auto doc = static_cast<std::uint32_t>(doc_count_);
    for (std::size_t t = first; t < terms_.size(); ++t) {
        const Term& term = terms_[t];
        if (term.cursor < term.end) doc = std::min(doc, term.docs[term.cursor]);
    }
    return doc;
}

double BlockMaxTopK::threshold() const {
    return best_.full() ? std::max(floor_, best_.worst().score) : floor_;
}

double BlockMaxTopK::scored() const {
    double score = 0.0;
    for (const std::uint32_t t : token_term_) score += terms_[t].product;
    return score;
}

void BlockMaxTopK::offer_scored(std::uint32_t doc) { best_.offer({scored(), doc}); }

template <class Key>
void BlockMaxTopK::pick_largest(std::size_t count, std::size_t n, Key key) {
    picks_.resize(count);
    for (std::size_t i = 0; i < count; ++i) picks_[i] = static_cast<std::uint32_t>(i);
    if (count > n) {
        std::nth_element(picks_.begin(), picks_.begin() + static_cast<std::ptrdiff_t>(n), picks_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return key(a) > key(b); });
        picks_.resize(n);
    }
}

bool BlockMaxTopK::seeded(std::size_t& seed, std::uint32_t doc) const {
    while (seed < seeds_.size() && seeds_[seed] < doc) ++seed;
    return seed < seeds_.size() && seeds_[seed] == doc;
}

void BlockMaxTopK::seed(std::size_t n, WorkBudget& work) {
    const Term& strongest = terms_.back();
    pick_largest(strongest.end, n, [&](std::uint32_t i) { return strongest.value(i); });
    seeds_.clear();
    for (const std::uint32_t i : picks_) seeds_.push_back(strongest.docs[i]);
    std::sort(seeds_.begin(), seeds_.end());
    work.charge(strongest.end + seeds_.size() * terms_.size() * retrieval_cost::kLookup);
    score_seeds(seeds_);
}

bool BlockMaxTopK::look_up_rest(std::uint32_t doc, double essential_sum, std::size_t first, double bar,
                                bool essentials_known, std::size_t& looked_up) {
    for (std::size_t t = 0; t < first; ++t)
        block_prefix_[t + 1] = add_tokens(block_prefix_[t], block_bound_at(terms_[t], doc), terms_[t].tokens);
    if (reach_.below(essential_sum + block_prefix_[first], bar)) return false;
    // The strongest left-out term first: its lookup lowers the bound the most.
    double known = essential_sum;
    for (std::size_t t = first; t-- > 0;) {
        Term& term = terms_[t];
        term.product = product_at(term, doc);
        ++looked_up;
        known = add_tokens(known, term.product, term.tokens);
        if (reach_.below(known + block_prefix_[t], bar)) return false;
    }
    if (!essentials_known) {
        for (std::size_t t = first; t < terms_.size(); ++t) terms_[t].product = product_at(terms_[t], doc);
        looked_up += terms_.size() - first;
    }
    offer_scored(doc);
    return true;
}

bool BlockMaxTopK::walk(WorkBudget& work) {
    const std::size_t count = terms_.size();
    const auto limit = static_cast<std::uint32_t>(doc_count_);
    double bar = threshold();
    std::size_t first = essential_from(bar);
    std::uint32_t doc = first < count ? first_listed(first) : limit;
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
            Term& term = terms_[t];
            double product = 0.0;
            if (term.cursor < term.end && term.docs[term.cursor] == doc) {
                product = term.value(term.cursor) * term.idf;
                sum = add_tokens(sum, product, term.tokens);
                ++term.cursor;
            }
            term.product = product;
            if (term.cursor < term.end && term.docs[term.cursor] < next) next = term.docs[term.cursor];
        }
        ++visited;
        merged += count - first;
        if (!seeded(seed, doc) && !reach_.below(sum + prefix_bound_[first], bar)) {
            bounded += first;
            if (look_up_rest(doc, sum, first, bar, true, looked_up)) {
                bar = threshold();
                if (const std::size_t now = essential_from(bar); now != first) {
                    first = now;
                    next = first < count ? first_listed(first) : limit;
                }
            }
        }
        doc = next;
        if (merged + bounded >= kChargeEvery) {
            work.charge(visited + merged / retrieval_cost::kWalkTermsPerStep + bounded +
                        looked_up * retrieval_cost::kLookup);
            visited = merged = bounded = looked_up = 0;
            if (work.exceeded()) return false;
            // The lists spread over the documents: a walk whose pace so far would carry it past
            // the budget gives up early rather than after spending it (then the full array).
            if (doc >= doc_count_ / kProjectFrom && work.projected_past(doc, doc_count_)) return false;
        }
    }
    return true;
}

void BlockMaxTopK::score_seeds(std::span<const std::uint32_t> docs) {
    for (const std::uint32_t doc : docs) {
        for (Term& term : terms_) term.product = product_at(term, doc);
        offer_scored(doc);
    }
    rewind();
}

template <class Sum>
std::size_t BlockMaxTopK::seed_from_sums(const Sum* sums, std::span<const Sum> block_high, std::size_t block,
                                         std::size_t n) {
    // The best sum of each of the blocks with the best sums: where the sums are much of the
    // score, these are close to the first n, and the threshold starts near its end.
    pick_largest(block_high.size(), kSeedBlocksPerWanted * n, [&](std::uint32_t b) { return block_high[b]; });
    fresh_.clear();
    for (const std::uint32_t b : picks_) {
        const std::size_t begin = b * block;
        const std::size_t end = std::min(doc_count_, begin + block);
        const auto doc = static_cast<std::uint32_t>(std::max_element(sums + begin, sums + end) - sums);
        if (!std::binary_search(seeds_.begin(), seeds_.end(), doc)) fresh_.push_back(doc);
    }
    std::sort(fresh_.begin(), fresh_.end());
    score_seeds(fresh_);
    const std::size_t old = seeds_.size();
    seeds_.insert(seeds_.end(), fresh_.begin(), fresh_.end());
    std::inplace_merge(seeds_.begin(), seeds_.begin() + static_cast<std::ptrdiff_t>(old), seeds_.end());
    return fresh_.size();
}

bool BlockMaxTopK::sweep(std::size_t n, WorkBudget& work) {
    const std::size_t count = terms_.size();
    const std::size_t first = essential_from(threshold());
    if (first == count) return true;
    work.charge(sweep_cost(first));
    // The essential tokens' sums, scored as a full array scores a query (any order of adding
    // them makes a bound the reach test takes).
    collect_essential(first);
    if (!sums_) sums_.emplace(doc_count_);
    sums_->score(essential_);
    const double* sums = sums_->scores().data();
    const auto block_high = sums_->block_maxima();
    work.charge(seed_from_sums(sums, block_high, kSweepBlock, n) * count * retrieval_cost::kLookup);
    // Sums stay as they are while the threshold rises: the left-out terms stay those left out
    // under the threshold the sums were made for.
    const double rest = prefix_bound_[first];
    double bar = threshold();
    // Every document whose sum reaches the threshold now is tested against block bounds, and
    // about one lookup each: when that would cost more than is left, give up before any.
    reaching_.clear();
    for (std::size_t b = 0; b < block_high.size(); ++b) {
        if (reach_.below(block_high[b] + rest, bar)) continue;
        const std::size_t begin = b * kSweepBlock;
        reach_.collect_reaching(sums, begin, std::min(doc_count_, begin + kSweepBlock), rest, bar, reaching_);
    }
    if (!work.affords(reaching_.size() * (first + retrieval_cost::kLookup))) return false;
    std::size_t steps = 0;  // block bounds read
    std::size_t looked_up = 0;
    std::size_t seed = 0;
    for (const std::uint32_t d : reaching_) {
        if (reach_.below(sums[d] + rest, bar)) continue;  // the threshold has risen since
        if (seeded(seed, d)) continue;
        if (look_up_rest(d, sums[d], first, bar, false, looked_up)) bar = threshold();
        steps += first;
        if (steps + looked_up >= kChargeEvery) {
            work.charge(steps + looked_up * retrieval_cost::kLookup);
            steps = looked_up = 0;
            if (work.exceeded()) return false;
        }
    }
    return true;
}

bool BlockMaxTopK::read_quantized(std::size_t n, WorkBudget& work) {
    if (!quantized_) quantized_.emplace(doc_count_);
    if (!quantized_scored_) {
        if (!quantized_->score(collected_)) return false;
        quantized_scored_ = true;
        work.charge(quantized_cost());
    }
    const float* sums = quantized_->sums().data();
    const auto block_high = quantized_->block_maxima();
    // n documents reach the n-th largest of these sums (a float each), and their exact scores
    // reach it less the margin.
    const auto raise_floor = [&](std::span<const float> highs) {
        floor_ = std::max(floor_, quantized_->lowest_score(nth_largest_floor(highs, n, nth_high_)));
    };
    if (block_high.size() >= n) raise_floor(block_high);
    float cut = quantized_->cutoff(threshold());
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
    reaching_.assign(passing_.begin(), passing_.begin() + static_cast<std::ptrdiff_t>(kept));
    const bool many = n >= kManyWanted;
    if (many && reaching_.size() > n) {
        // For many documents the n-th largest block maximum is loose (most blocks hold one good
        // document); the n-th largest sum among these documents is close to the n-th score.
        reaching_sums_.clear();
        for (const std::uint32_t d : reaching_) reaching_sums_.push_back(sums[d]);
        raise_floor(reaching_sums_);
        cut = quantized_->cutoff(threshold());
        std::erase_if(reaching_, [&](std::uint32_t d) { return sums[d] < cut; });
    }
    // Each is scored whole: when that costs more than is left, give up before any.
    if (!work.affords(reaching_.size() * terms_.size() * retrieval_cost::kLookup)) return false;
    if (many) {
        // All of them, then ranked at once (try_rank): a heap of n pays its depth for each.
        many_.clear();
        for (const std::uint32_t d : reaching_) {
            for (Term& term : terms_) term.product = product_at(term, d);
            many_.push_back({scored(), d});
        }
        return true;
    }
    for (const std::uint32_t d : reaching_) {
        if (sums[d] < cut) continue;  // the threshold has risen since
        for (Term& term : terms_) term.product = product_at(term, d);
        offer_scored(d);
        cut = quantized_->cutoff(threshold());
    }
    return true;
}

std::size_t BlockMaxTopK::walk_cost(std::size_t first) const {
    std::size_t postings = 0;
    for (std::size_t t = first; t < terms_.size(); ++t) postings += terms_[t].end;
    return postings + postings * (terms_.size() - first) / retrieval_cost::kWalkTermsPerStep;
}

std::size_t BlockMaxTopK::sweep_cost(std::size_t first) const {
    std::size_t postings = 0;
    for (std::size_t t = first; t < terms_.size(); ++t)
        postings += retrieval_cost::adding_cost(terms_[t].whole, doc_count_, terms_[t].end) * terms_[t].tokens;
    return retrieval_cost::exhaustive(doc_count_, postings);
}

std::size_t BlockMaxTopK::quantized_cost() const {
    std::size_t postings = 0;
    for (const Term& term : terms_)
        postings += (term.whole.codes != nullptr ? doc_count_ / retrieval_cost::kLeveledDocumentsPerStep
                                                 : retrieval_cost::adding_cost(term.whole, doc_count_, term.end));
    return doc_count_ / retrieval_cost::kQuantizedDocumentsPerStep + postings;
}

std::size_t BlockMaxTopK::risky_sweep_cost(std::size_t first) const {
    return sweep_cost(first) * retrieval_cost::kSweepRiskPercent / 100;
}

std::size_t BlockMaxTopK::reading_cost(Reading& reading, std::size_t n, double threshold) const {
    const std::size_t first = essential_from(threshold);
    if (reading == Reading::automatic) {
        // A sweep with no term left out is the exhaustive evaluation and more.
        const std::size_t by_walk = walk_cost(first);
        const std::size_t by_sweep = first > 0 ? sweep_cost(first) : by_walk + 1;
        const std::size_t by_quantized = quantized_cost();
        reading = by_walk <= by_sweep ? Reading::walk : Reading::sweep;
        if (by_quantized < retrieval_cost::kQuantizedPreference * std::min(by_walk, by_sweep))
            reading = Reading::quantized;
    }
    const std::size_t looked_up = n * retrieval_cost::kLookedUpPerWanted * terms_.size() * retrieval_cost::kLookup;
    const std::size_t reading_alone = reading == Reading::walk    ? walk_cost(first)
                                      : reading == Reading::sweep ? risky_sweep_cost(first)
                                                                  : quantized_cost();
    return reading_alone + looked_up;
}

PruningOutcome BlockMaxTopK::try_rank(std::span<const QueryTerm> query, std::size_t n, std::size_t budget,
                                      std::vector<Ranked>& out, Reading reading, bool again) {
    constexpr PruningOutcome kNotQualified{false, -HUGE_VAL};
    if (!again) quantized_scored_ = false;
    if (n == 0 || query.empty() || !collect_terms(query)) return kNotQualified;
    query_ = query;
    WorkBudget work(budget);
    best_.reset(n);
    floor_ = core::champion_floor(collected_, n, doc_count_);
    const auto give_up = [&] { return PruningOutcome{false, threshold()}; };
    // Seeding costs n lookups per term: only when the floor alone already leaves a reading that
    // the budget affords (the threshold only rises from there).
    Reading guess = reading;
    if (!work.affords(terms_.back().end + reading_cost(guess, n, floor_))) return give_up();
    // The quantized reading finds its own threshold in its sums.
    if (guess != Reading::quantized) seed(n, work);
    else seeds_.clear();
    if (!work.affords(reading_cost(reading, n, threshold())) ||
        !(reading == Reading::walk    ? walk(work)
          : reading == Reading::sweep ? sweep(n, work)
                                      : read_quantized(n, work)))
        return give_up();
    reading_ = reading;
    if (reading == Reading::quantized && n >= kManyWanted) {
        // Documents no term lists score 0: the n-th must beat it.
        if (many_.size() < n) return give_up();
        rank_first(many_, n, ranked_scratch_, out);
        if (!(out.back().score > 0.0)) return give_up();
        return {true, -HUGE_VAL};
    }
    // Documents no term lists score 0: the n-th kept must beat it.
    if (!(best_.full() && best_.worst().score > 0.0)) return give_up();
    best_.take(out);
    return {true, -HUGE_VAL};
}

}  // namespace lexoran::core
