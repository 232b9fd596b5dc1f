#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <span>

#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/TopKMethod.hpp"
#include "core/retrieval/methods/pruning/ColumnCursor.hpp"
#include "core/storage/WeightColumn.hpp"

// The cost model that picks a top-n method, in one place. Every cost is in steps of the
// exhaustive evaluation: one posting added into a full array of scores.
namespace lexoran::core::retrieval_cost {

// Clearing a full array and ranking it by block maxima, per document: a quarter of a step. An
// estimate rather than a timing: both are sequential passes, cheap next to a scattered add (the
// first version counted a whole step per document).
inline constexpr std::size_t kDocumentsPerStep = 4;

// What an attempt at pruning costs whatever it then skips: sorting the terms, lookups in lists
// that are not in cache, memory that pushes the full array out of cache. Measured: on 100k
// documents of real vocabulary, with common terms added as codes, the exhaustive path was faster
// over batches of queries below it.
inline constexpr std::size_t kPruningPrice = 120000;

// One lookup of a term's product at a document (a short seek in its list or one read of its full
// array): a deliberately high price, so that pruning is tried only when it touches far less than
// the exhaustive evaluation.
inline constexpr std::size_t kLookup = 8;

// A document-at-a-time walk over merged lists, per posting: a step, and another for every
// kWalkTermsPerStep lists merged (each document compares every list's cursor). Measured on 1M
// documents of real vocabulary: within a third of the walk's time on most queries.
inline constexpr std::size_t kWalkTermsPerStep = 2;

// Scores of the listed documents only, per posting: a slot of 16 bytes read and written, a
// candidate appended on the first visit, then ranked, and a cache miss once the slots outgrow the
// cache. Measured on 1M documents of real vocabulary (both sources): 3.5-3.9 ns a posting, where a
// step of the full array takes about 0.65 ns. It has no cost per document, so a query of a few
// short lists is answered by it in a fraction of what clearing and ranking a full array takes.
inline constexpr std::size_t kListedStepsPerPosting = 6;
// The same postings weighed against the walk and the sweep, whose steps take longer than the full
// array's (a walk's step took 1.5 ns on 1M documents, 2-3 ns on 3M, where a listed posting took
// 3.5-5 ns): two of their steps. Priced at six, a walk of every posting of a short query looked
// cheaper than the listed scores and took twice their time (3M documents, 59k postings).
inline constexpr std::size_t kListedPrunedStepsPerPosting = 2;

// The full array, scored a chunk at a time, wins from one listed posting per this many documents
// on: about where its quarter step per document and step per posting meet the listed scores' six
// steps per posting. Measured on 1M documents of real vocabulary (both sources; it was 64 before
// the full array's passes were vectorised), on the stdlib and packages docstrings.
inline constexpr std::size_t kFullArrayDocumentsPerPosting = 16;

// Documents block-max pruning scores or looks up for each document wanted, roughly: the threshold
// only nears the n-th score once about n documents are scored, and some of the documents that
// pass the bounds do not enter. An estimate that keeps pruning away from large n where it saves
// little (top-1000 on 1M documents of real vocabulary).
inline constexpr std::size_t kLookedUpPerWanted = 4;

// A column kept whole as codes is added to a chunk of scores with up to three others, each score
// read and written once for all of them, per document: a quarter of a step (measured on 1M
// documents, against a scattered add of its listed postings).
inline constexpr std::size_t kCodedDocumentsPerStep = 4;

// A column kept whole as levels (a byte a document) is added to approximate sums four documents
// an instruction, per document: a 32nd of a step. Clearing those sums (floats) and passing over
// them by block maxima: an eighth. Measured on 100k and 1M documents of real vocabulary, against
// the walk and the sweep.
inline constexpr std::size_t kLeveledDocumentsPerStep = 32;
inline constexpr std::size_t kQuantizedDocumentsPerStep = 8;
// The quantized reading is taken while its cost stays below this many times the cheaper of the
// walk and the sweep: measured, its steps take about a third of the time of theirs, and one that
// gives up loses little (its retry keeps the sums), where a walk that gives up has spent its
// whole budget (on 100k documents of real vocabulary, 3 left queries twice as slow as the
// quantized reading alone).
inline constexpr std::size_t kQuantizedPreference = 5;

// What adding one token of a column costs the exhaustive evaluation, as postings: by its whole
// weights (WeightColumn::whole_if_common) where it has them, else its `listed` count.
constexpr std::size_t adding_cost(const WholeWeights& whole, std::size_t doc_count, std::size_t listed) noexcept {
    if (whole.codes != nullptr) return doc_count / kCodedDocumentsPerStep;
    return whole.values != nullptr ? doc_count : listed;
}

// The sweep's cost is weighed at this percentage: it only learns how many documents it must
// look up once it has made its sums, and giving up then costs about a second exhaustive
// evaluation. Measured on 100k and 1M documents of real vocabulary.
inline constexpr std::size_t kSweepRiskPercent = 150;

// Below this many documents no pruning is tried: a full array of them is scored and ranked in
// a few microseconds, less than an attempt's fixed costs (sorting the terms, seeding, a cache
// the lookups miss). Measured on 7k and 10k documents, where every query answered by the full
// array took a batch a seventh to a fifth less time than the cost model's picks.
inline constexpr std::size_t kPruningFromDocuments = std::size_t{1} << 15;

// Steps of the exhaustive evaluation of a query whose lists hold `listed` postings.
constexpr std::size_t exhaustive(std::size_t doc_count, std::size_t listed) noexcept {
    return doc_count / kDocumentsPerStep + listed;
}

// Steps of scoring only the documents that lists holding `listed` postings name, as the
// quantized reading and the full array count them, and as the walk and the sweep do.
constexpr std::size_t listed_cost(std::size_t listed) noexcept { return listed * kListedStepsPerPosting; }
constexpr std::size_t listed_pruned_cost(std::size_t listed) noexcept { return listed * kListedPrunedStepsPerPosting; }

// What pruning may spend against an exhaustive method that costs `exhaustive_steps`: what is left
// once its price is paid, and at least half of it (a query of a few short lists prunes cheaply
// whatever the corpus, and only where it is twice as cheap as listed scores). Measured on the
// packages docstrings (55k documents, where every exhaustive cost is below twice the price):
// with a quarter left, the walk and the sweep were rarely affordable and the quantized reading
// answered where they were faster (the picks took 1.32 times the fastest methods' summed time;
// with half, 1.23).
constexpr std::size_t pruning_budget(std::size_t exhaustive_steps) noexcept {
    return exhaustive_steps - std::min(kPruningPrice, exhaustive_steps / 2);
}

// Whether a full array beats scores of the listed documents only.
constexpr bool full_array_pays(std::size_t doc_count, std::size_t listed) noexcept {
    return listed * kFullArrayDocumentsPerPosting >= doc_count;
}

// What each pruned reading costs, in steps, with the terms (ascending bound) before `first` left
// out by the threshold.
std::size_t walk_cost(std::span<const ColumnCursor> terms, std::size_t first);
std::size_t sweep_cost(std::span<const ColumnCursor> terms, std::size_t first, std::size_t doc_count);
std::size_t quantized_cost(std::span<const ColumnCursor> terms, std::size_t doc_count);
// The cheapest of the three (walk, sweep or quantized).
TopKMethod cheapest_reading(std::span<const ColumnCursor> terms, std::size_t first, std::size_t doc_count);
// What answering the first n by `reading` costs, lookups included; a sweep's cost as it is
// weighed against a budget (kSweepRiskPercent).
std::size_t reading_cost(TopKMethod reading, std::span<const ColumnCursor> terms, std::size_t first, std::size_t n,
                         std::size_t doc_count);

// One attempt at ranking a query: a method and what it may spend, in steps. An attempt by
// `automatic` prunes by whichever reading the query's terms make cheapest (cheapest_reading).
struct Attempt {
    TopKMethod method;
    std::size_t budget;
};
inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// The attempts at a query in the order they are tried: pruning where it may pay, then the
// exhaustive method that pays, which always answers.
class AttemptPlan {
public:
    void add(Attempt attempt) noexcept { attempts_[size_++] = attempt; }
    const Attempt* begin() const noexcept { return attempts_.data(); }
    const Attempt* end() const noexcept { return attempts_.data() + size_; }

private:
    std::array<Attempt, 3> attempts_{};
    std::size_t size_ = 0;
};

// The attempts at `query` on `doc_count` documents by `method`: automatic, or the one forced.
AttemptPlan plan(std::span<const QueryTerm> query, std::size_t doc_count, TopKMethod method);

}  // namespace lexoran::core::retrieval_cost
