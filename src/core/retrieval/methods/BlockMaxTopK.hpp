#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/retrieval/methods/FullArrayScores.hpp"
#include "core/retrieval/PrunableQuery.hpp"
#include "core/retrieval/methods/QuantizedSums.hpp"
#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/TopK.hpp"

namespace lexoran::core {

// Exact top-n for the queries pruning takes (see collect_prunable), document at a time: MaxScore
// with block bounds.
//  - the threshold (a lower bound of the n-th score) starts at the largest champion floor of the
//    query's terms, rises with the n documents of the strongest term's largest products, scored
//    first, and then with every document scored;
//  - the terms whose bounds fold to less than the threshold cannot lift a document alone: only
//    the lists of the other (essential) terms are walked, merged in document order, so memory is
//    touched in order and no array per document is needed;
//  - a document's essential products plus the bounds of the others, first their largest products
//    and then those of the blocks of their lists around it, must reach the threshold before the
//    others are looked up, strongest first, each lookup swapping a bound for a product;
//  - a document that survives is scored as the dense evaluation scores it: tokens in query order,
//    product first.
// Gives up, doing nothing useful, when the query does not qualify, when fewer than n documents
// score above 0, or when its work passes `budget` (in steps of the exhaustive evaluation); it
// checks the cost of its reading before any. The caller then ranks exhaustively.
class BlockMaxTopK {
public:
    // How the essential lists are read: merged document by document (a walk, for lists far
    // shorter than the corpus), or added up in an array of every document and swept block by
    // block (for long ones); or every list added up approximately (QuantizedSums) and only the
    // documents whose sums can reach the threshold scored. `automatic` picks the cheapest by the
    // cost model.
    enum class Reading { automatic, walk, sweep, quantized };

    explicit BlockMaxTopK(std::size_t doc_count) : doc_count_(doc_count) {}

    // `again`: the query of the last call, asked again with nothing changed since, so that sums
    // the quantized reading made then are used as they are.
    PruningOutcome try_rank(std::span<const QueryTerm> query, std::size_t n, std::size_t budget,
                            std::vector<Ranked>& out, Reading reading = Reading::automatic, bool again = false);
    // The reading of the last try_rank that answered.
    Reading last_reading() const noexcept { return reading_; }

private:
    struct Term {
        const WeightColumn* column;
        double idf;
        double bound;          // largest listed value × idf
        std::uint32_t tokens;  // how often the query holds it
        const std::uint32_t* docs;
        std::size_t end;  // postings of documents below the document count
        std::size_t cursor;
        // The listed values: codes into `table`, or `values`.
        const std::uint16_t* codes;
        const double* table;
        const double* values;
        WholeWeights whole;  // every document's weight when the column keeps them
        std::span<const WeightColumn::BlockBound> blocks;
        std::size_t block;  // the first block whose last document is >= the current one
        double product;     // at the current document, once known

        double value(std::size_t i) const noexcept { return codes != nullptr ? table[codes[i]] : values[i]; }
    };

    bool collect_terms(std::span<const QueryTerm> query);
    // The query's tokens whose terms are terms_[first..), in query order.
    void collect_essential(std::size_t first);
    // Scores the documents of the strongest term's n largest products; they are skipped later.
    void seed(std::size_t n, WorkBudget& work);
    // The two readings of the essential lists; false when over budget.
    bool walk(WorkBudget& work);
    bool sweep(std::size_t n, WorkBudget& work);
    bool read_quantized(std::size_t n, WorkBudget& work);
    // picks_ = the indices in [0, count) of the n largest keys (all of them when count <= n).
    template <class Key>
    void pick_largest(std::size_t count, std::size_t n, Key key);
    // Whether `doc` is a seed; `seed` is a cursor into seeds_ for ascending documents.
    bool seeded(std::size_t& seed, std::uint32_t doc) const;
    // Scores documents (ascending) with every term's product, then rewinds the lists.
    void score_seeds(std::span<const std::uint32_t> docs);
    // Scores the documents whose sums are the best of the best blocks, as seeds; returns how
    // many it scored (new seeds only).
    template <class Sum>
    std::size_t seed_from_sums(const Sum* sums, std::span<const Sum> block_high, std::size_t block, std::size_t n);
    // What each reading costs, in steps of the exhaustive evaluation, under the threshold.
    std::size_t walk_cost(std::size_t first) const;
    std::size_t sweep_cost(std::size_t first) const;
    std::size_t quantized_cost() const;
    // The sweep's cost as it is weighed against the budget: a sweep that gives up has already
    // paid for its sums, nearly the exhaustive evaluation.
    std::size_t risky_sweep_cost(std::size_t first) const;
    // What answering costs under `threshold`, lookups included, by `reading` (picked when
    // automatic).
    std::size_t reading_cost(Reading& reading, std::size_t n, double threshold) const;
    // Looks up the left-out terms terms_[0..first) at `doc` while its bound reaches `bar`, and
    // offers the document when it still does, with the essential products looked up too unless
    // `essentials_known`. True when it was offered. Adds the lookups it made to `looked_up`.
    bool look_up_rest(std::uint32_t doc, double essential_sum, std::size_t first, double bar, bool essentials_known,
                      std::size_t& looked_up);
    double scored() const;                 // the score, once every term's product is known
    void offer_scored(std::uint32_t doc);  // every term's product at doc is known

    // A term's product at a document (0 when unlisted); documents must come in ascending order.
    double product_at(Term& term, std::uint32_t doc);
    // What its list's block around `doc` bounds the term's product with; ascending documents.
    double block_bound_at(Term& term, std::uint32_t doc);
    void rewind();
    std::size_t essential_from(double threshold) const;
    std::uint32_t first_listed(std::size_t first) const;  // the least essential cursor's document
    double threshold() const;

    std::size_t doc_count_;
    std::vector<PrunableTerm> collected_;
    std::vector<Term> terms_;                // distinct terms, ascending bound
    std::vector<std::uint32_t> token_term_;  // query token -> index into terms_
    std::vector<double> prefix_bound_;       // [i]: the bounds of terms_[0..i), per token
    std::vector<double> block_prefix_;       // [i]: the block bounds of terms_[0..i) at a document
    std::vector<std::uint32_t> seeds_;       // documents scored before the walk, ascending
    std::vector<std::uint32_t> picks_;
    std::span<const QueryTerm> query_;
    std::vector<QueryTerm> essential_;
    std::optional<FullArrayScores> sums_;  // the sweep's essential sums, per document and block
    std::optional<QuantizedSums> quantized_;
    bool quantized_scored_ = false;  // quantized_ holds the last query's sums
    std::vector<std::uint32_t> fresh_;
    std::vector<float> reaching_sums_;  // the quantized reading's sums of reaching_
    std::vector<float> nth_high_;       // and working memory to find the n-th largest
    std::vector<Ranked> many_;            // the quantized reading's scored documents, n of 32 or more
    std::vector<Ranked> ranked_scratch_;  // and working memory to rank them
    std::vector<std::uint32_t> passing_;  // the quantized reading's, grown once: see read_quantized
    std::vector<std::uint32_t> reaching_;  // the sweep's documents whose sums reach the threshold
    ReachTest reach_{0};
    Reading reading_ = Reading::automatic;
    double floor_ = 0.0;
    BestN best_;
};

}  // namespace lexoran::core
