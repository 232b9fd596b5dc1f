// Every top-n method TopKSelector can be forced to use against an exhaustive ranking of the same
// columns: each document's score the plain fold (0.0, then + weight x idf for each token in
// order), ranked higher first, NaN last, ties by document. Element for element: the score's bits
// and the document. Columns are made the ways the models make them (postings over a profile of
// absent weights, codes into a shared table, listed in a shared block or not, dense vectors), and
// pruning must answer wherever the data lets it.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Check.hpp"
#include "core/build/ColumnBuilder.hpp"
#include "core/build/LengthClasses.hpp"
#include "core/retrieval/TopKSelector.hpp"
#include "core/storage/PostingBlock.hpp"

namespace {

using lexoran::core::QueryTerm;
using lexoran::core::Ranked;
using lexoran::core::TopKMethod;
using lexoran::core::WeightColumn;
using lexoran::test::Checks;
using lexoran::test::Random;
using lexoran::test::same_score;
using lexoran::test::show;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// How a model makes a column.
enum class Kind {
    postings,       // weights by posting over the absent weights (column_from_postings)
    coded_derived,  // codes into a shared table, every posting listed, lists in a shared block
    coded,          // codes into a shared table, postings equal to the profile dropped
    dense,          // a whole vector written (WeightColumn::from_dense)
};
constexpr Kind kKinds[] = {Kind::postings, Kind::coded_derived, Kind::coded, Kind::dense};

struct Scenario {
    std::string name;
    std::size_t doc_count;
    std::size_t extra;  // entries each column holds past the document count
    std::size_t terms;
    std::vector<double> weights;    // listed weights are drawn from these (the code table)
    std::vector<double> absent;     // absent weights by length class; one value: the same everywhere
    std::vector<double> idfs;       // each term's idf is drawn from these
    std::vector<double> densities;  // the share of documents each term lists, cycled over the terms
    std::vector<Kind> kinds;        // cycled over the terms
    std::vector<std::size_t> ns;    // beside 0, 1, 2 and the document count
};

struct Term {
    std::vector<double> dense;  // the weights as the dense evaluation has them
    WeightColumn column;
    double idf;
};

// A term's postings before they become a column: documents ascending, each with a code into the
// scenario's weights.
struct Listing {
    std::vector<std::uint32_t> docs;
    std::vector<std::uint16_t> codes;
};

struct Corpus {
    std::vector<Term> terms;
    std::shared_ptr<lexoran::core::PostingBlock> block;  // the derived columns' lists
};

Corpus build(const Scenario& s, Random& random) {
    const std::size_t size = s.doc_count + s.extra;
    // Absent weights by length class, as the length-normalised models have them.
    lexoran::core::Profile profile;
    if (s.absent.size() == 1) {
        profile = lexoran::core::uniform_profile(size, s.absent[0]);
    } else {
        std::vector<std::uint32_t> lengths(size);
        for (auto& length : lengths) length = static_cast<std::uint32_t>(random.below(6));
        const lexoran::core::LengthClasses classes(lengths);
        std::vector<double> by_class(classes.classes());
        for (auto& value : by_class) value = s.absent[random.below(s.absent.size())];
        profile = classes.profile(by_class);
    }
    const auto table = std::make_shared<std::vector<double>>(s.weights);

    std::vector<Listing> postings(s.terms);
    std::size_t derived_postings = 0;
    for (std::size_t t = 0; t < s.terms; ++t) {
        const double density = s.densities[t % s.densities.size()];
        for (std::uint32_t d = 0; d < size; ++d) {
            if (!random.chance(density)) continue;
            postings[t].docs.push_back(d);
            postings[t].codes.push_back(static_cast<std::uint16_t>(random.below(s.weights.size())));
        }
        if (s.kinds[t % s.kinds.size()] == Kind::coded_derived) derived_postings += postings[t].docs.size();
    }

    Corpus corpus;
    corpus.block = std::make_shared<lexoran::core::PostingBlock>(derived_postings, 1);
    lexoran::core::ListArena arena(corpus.block);
    const auto plain = lexoran::core::make_family(profile);
    const auto in_block =
        lexoran::core::make_family(profile, table, corpus.block, lexoran::core::ListArena::layout(*corpus.block));
    const auto coded = lexoran::core::make_family(profile, table);
    for (std::size_t t = 0; t < s.terms; ++t) {
        const Listing& p = postings[t];
        Term term;
        term.idf = s.idfs[random.below(s.idfs.size())];
        term.dense.resize(size);
        for (std::size_t d = 0; d < size; ++d) term.dense[d] = profile->at(d);
        for (std::size_t i = 0; i < p.docs.size(); ++i) term.dense[p.docs[i]] = s.weights[p.codes[i]];
        lexoran::core::ProfileCursor cursor(*profile);
        switch (s.kinds[t % s.kinds.size()]) {
            case Kind::postings: {
                // The count stands for the posting's index: the weight is looked up by it.
                std::vector<std::uint32_t> counts(p.docs.size());
                for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::uint32_t>(i);
                term.column = lexoran::core::column_from_postings(plain, p.docs, counts, [&](double f, std::uint32_t) {
                    return s.weights[p.codes[static_cast<std::size_t>(f)]];
                });
                break;
            }
            case Kind::coded_derived:
                term.column = WeightColumn(in_block, arena.take(p.docs.size()));
                for (std::size_t i = 0; i < p.docs.size(); ++i)
                    term.column.push_code(p.docs[i], p.codes[i], (*table)[p.codes[i]], cursor.at(p.docs[i]), true);
                term.column.finish();
                break;
            case Kind::coded:
                term.column = WeightColumn(coded);
                term.column.reserve(p.docs.size());
                for (std::size_t i = 0; i < p.docs.size(); ++i)
                    term.column.push_code(p.docs[i], p.codes[i], (*table)[p.codes[i]], cursor.at(p.docs[i]), false);
                term.column.finish();
                break;
            case Kind::dense:
                term.column = WeightColumn::from_dense(term.dense);
                break;
        }
        corpus.terms.push_back(std::move(term));
    }
    return corpus;
}

// The exhaustive ranking of the first doc_count documents.
std::vector<Ranked> exhaustive(const std::vector<Term>& terms, std::span<const std::size_t> query, std::size_t doc_count) {
    std::vector<Ranked> ranked(doc_count);
    for (std::size_t d = 0; d < doc_count; ++d) {
        double score = 0.0;
        for (const std::size_t t : query) score += terms[t].dense[d] * terms[t].idf;
        ranked[d] = {score, static_cast<std::uint32_t>(d)};
    }
    std::stable_sort(ranked.begin(), ranked.end(), lexoran::core::ranks_before);
    return ranked;
}

// Whether pruning takes the query and must answer it for n: every token adds numbers >= 0
// (a finite idf >= 0, weights >= 0, no NaN product), zero at every document its column does not
// list, and at least n documents score above 0. The quantized reading also needs the largest
// possible score to be a finite normal number (its sums are floats in units of it).
bool pruning_must_answer(const std::vector<Term>& terms, std::span<const std::size_t> query,
                         const std::vector<Ranked>& ranking, std::size_t n, TopKMethod method) {
    if (query.empty() || n == 0) return false;
    double largest = 0.0;
    for (const std::size_t t : query) {
        const Term& term = terms[t];
        if (!(term.idf >= 0.0 && term.idf < kInf)) return false;
        double most = 0.0;
        for (const double w : term.dense) {
            if (!(w >= 0.0)) return false;
            most = std::max(most, w);
        }
        if (std::isnan(most * term.idf)) return false;
        const auto& base = *term.column.base();
        if (!base.docs.empty() || base.fill != 0.0) return false;
        largest += most * term.idf;
    }
    std::size_t above_zero = 0;
    for (const Ranked& r : ranking) above_zero += r.score > 0.0;
    if (n > above_zero) return false;
    return method != TopKMethod::quantized || (largest >= DBL_MIN && largest < kInf);
}

const char* name_of(TopKMethod method) {
    switch (method) {
        case TopKMethod::automatic: return "automatic";
        case TopKMethod::walk: return "walk";
        case TopKMethod::sweep: return "sweep";
        case TopKMethod::quantized: return "quantized";
        case TopKMethod::full_array: return "full_array";
        case TopKMethod::listed: return "listed";
    }
    return "?";
}

constexpr TopKMethod kMethods[] = {TopKMethod::walk,       TopKMethod::sweep,  TopKMethod::quantized,
                                   TopKMethod::full_array, TopKMethod::listed, TopKMethod::automatic};

void check_scenario(Checks& checks, const Scenario& s, std::uint64_t seed) {
    checks.run(s.name, [&] {
        Random random(seed);
        const Corpus corpus = build(s, random);
        std::vector<std::vector<std::size_t>> queries = {{}};  // no known token: every score 0
        for (int q = 0; q < 12; ++q) {
            std::vector<std::size_t> query(1 + random.below(5));
            for (auto& t : query) t = random.below(s.terms);
            queries.push_back(query);
        }
        queries.push_back({0, 0, 0});  // a repeated token
        std::vector<std::size_t> ns = {0, 1, std::min<std::size_t>(2, s.doc_count), s.doc_count};
        for (const std::size_t n : s.ns) ns.push_back(std::min(n, s.doc_count));
        // One selector for every query and method, as a model keeps one: nothing may leak from
        // one ranking into the next.
        lexoran::core::TopKSelector selector(s.doc_count);
        std::vector<Ranked> out;
        for (const auto& query : queries) {
            const std::vector<Ranked> ranking = exhaustive(corpus.terms, query, s.doc_count);
            std::vector<QueryTerm> terms;
            std::string text = "query [";
            for (const std::size_t t : query) {
                terms.push_back({&corpus.terms[t].column, corpus.terms[t].idf});
                text += ' ';
                text += std::to_string(t);
            }
            text += " ]";
            for (const std::size_t n : ns) {
                for (const TopKMethod method : kMethods) {
                    const std::string how = text + " n=" + std::to_string(n) + " " + name_of(method);
                    out.assign(3, Ranked{kNaN, 12345});  // stale entries must not survive
                    const TopKMethod answered = selector.rank(terms, n, out, method);
                    bool same = out.size() == n;
                    for (std::size_t i = 0; same && i < n; ++i) {
                        if (same_score(out[i].score, ranking[i].score) && out[i].doc == ranking[i].doc) continue;
                        checks.expect(false, how + " (answered by " + name_of(answered) + "): at " + std::to_string(i) +
                                                 " got doc " + std::to_string(out[i].doc) + " " + show(out[i].score) +
                                                 ", expected doc " + std::to_string(ranking[i].doc) + " " +
                                                 show(ranking[i].score));
                        same = false;
                    }
                    if (out.size() != n)
                        checks.expect(false, how + ": " + std::to_string(out.size()) + " entries");
                    checks.expect(answered != TopKMethod::automatic, how + ": answered by automatic");
                    const bool pruning = method == TopKMethod::walk || method == TopKMethod::sweep ||
                                         method == TopKMethod::quantized;
                    if (!pruning && method != TopKMethod::automatic)
                        checks.expect(answered == method, how + ": answered by " + name_of(answered));
                    if (pruning && pruning_must_answer(corpus.terms, query, ranking, n, method))
                        checks.expect(answered == method, how + ": pruning did not answer (" + name_of(answered) + ")");
                }
            }
        }
    });
}

const std::vector<double> kPlain = {0.5, 1.0, 1.25, 2.0, 3.0, 0.75};
const std::vector<double> kTies = {1.0, 1.0, 2.0};
const std::vector<double> kZeros = {0.0, -0.0, 1.0, 0.0};
const std::vector<double> kNegative = {-1.0, 2.0, -0.5, 0.0, 1.5};
const std::vector<double> kWild = {kNaN, kInf, -kInf, 1.0, -0.0, 0.0, kTiny, -kTiny, DBL_MAX, 1e300, -2.0};
const std::vector<double> kCrowded = {1.0, std::nextafter(1.0, 2.0), std::nextafter(std::nextafter(1.0, 2.0), 2.0),
                                      1e300, kTiny, 2 * kTiny};
const std::vector<double> kSubnormal = {kTiny, 2 * kTiny, 3 * kTiny, 0.0};
const std::vector<double> kPositiveIdf = {1.0, 0.5, 2.25, 1e-3};
const std::vector<double> kAnyIdf = {1.0, 0.0, -0.0, -1.5, 2.0, kNaN, kInf, 1e-300};
const std::vector<Kind> kEveryKind = {std::begin(kKinds), std::end(kKinds)};

std::vector<Scenario> scenarios() {
    return {
        {"one document", 1, 0, 3, kPlain, {0.0}, kPositiveIdf, {0.5}, kEveryKind, {}},
        {"few documents, plain weights", 7, 0, 6, kPlain, {0.0}, kPositiveIdf, {0.3, 0.6}, kEveryKind, {3}},
        {"ties", 300, 0, 8, kTies, {0.0}, {1.0}, {0.1, 0.4, 0.8}, kEveryKind, {5, 64, 150}},
        {"+0 and -0", 200, 0, 8, kZeros, {0.0, -0.0}, {1.0, 0.0, -0.0}, {0.2, 0.7}, kEveryKind, {10}},
        {"negative weights and idf", 500, 0, 8, kNegative, {0.0, -0.25}, {1.0, -1.0, 0.5}, {0.05, 0.5}, kEveryKind, {10, 33}},
        {"NaN, infinities, subnormals", 400, 0, 10, kWild, {0.0, kNaN, 1.0}, kAnyIdf, {0.05, 0.3, 0.9}, kEveryKind, {7, 100}},
        {"crowded 1-ulp scores next to 1e300", 3000, 0, 6, kCrowded, {0.0}, {1.0}, {0.01, 0.3}, kEveryKind, {10, 40, 1000}},
        {"subnormal scores", 2000, 0, 5, kSubnormal, {0.0}, {1.0, 0.5}, {0.02, 0.6}, kEveryKind, {10, 300}},
        // Long enough for several chunks of the full array and many blocks, with common terms kept
        // whole as codes and as levels (coded, over zero, listing more than half the documents).
        {"common and rare terms", 40000, 0, 8, kPlain, {0.0}, kPositiveIdf, {0.001, 0.01, 0.6, 0.9},
         {Kind::coded_derived, Kind::postings, Kind::coded_derived, Kind::coded}, {10, 100, 1000}},
        {"absent weights by length", 5000, 0, 6, kPlain, {0.0, 0.1, 0.2}, kPositiveIdf, {0.01, 0.5}, kEveryKind, {10}},
        // Columns past the document count (doc_n lowered after a build).
        {"columns longer than the documents", 1000, 77, 6, kPlain, {0.0}, kPositiveIdf, {0.05, 0.6}, kEveryKind, {10, 500}},
    };
}

}  // namespace

int main() {
    Checks checks;
    std::uint64_t seed = 0x70E;
    for (const Scenario& s : scenarios()) check_scenario(checks, s, ++seed);
    return checks.exit_code();
}
