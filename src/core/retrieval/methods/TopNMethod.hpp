#pragma once
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "core/retrieval/QueryTerm.hpp"
#include "core/retrieval/RetrievalCosts.hpp"
#include "core/retrieval/TopK.hpp"
#include "core/retrieval/TopKMethod.hpp"

namespace lexoran::core {

// A query whose first n documents are wanted, as each attempt at it is given it.
struct TopNQuery {
    std::span<const QueryTerm> tokens;
    std::size_t n;           // <= the document count
    double nth_score_floor;  // a score n documents are known to reach (learnt by earlier
                             // attempts), or -infinity
};

// What an attempt ends with.
struct TopNOutcome {
    bool answered;           // the first n documents are written out
    TopKMethod method;       // the method that answered
    double nth_score_floor;  // when not answered: what the attempt learnt about the n-th score
                             // (a score n documents reach), or -infinity

    static TopNOutcome by(TopKMethod method) noexcept { return {true, method, -HUGE_VAL}; }
    static TopNOutcome gave_up(double nth_score_floor) noexcept {
        return {false, TopKMethod::automatic, nth_score_floor};
    }
};

// One exact way of ranking a query's first n documents, tried by TopKSelector with an attempt
// of the cost model's plan (retrieval_cost::plan). Its memory per document is made on first use
// and kept for later queries. Called once per attempt: the loops over postings stay within the
// final classes that implement it.
class TopNMethod {
public:
    // Writes the first n documents in ranking order to `out`, or gives up (pruning only) when
    // the query does not qualify, its answer cannot be proven or it would spend more than the
    // attempt's budget (in steps of the exhaustive evaluation).
    virtual TopNOutcome rank(const TopNQuery& query, const retrieval_cost::Attempt& attempt,
                             std::vector<Ranked>& out) = 0;

protected:
    TopNMethod() = default;
    TopNMethod(const TopNMethod&) = default;
    TopNMethod& operator=(const TopNMethod&) = default;
    ~TopNMethod() = default;
};

}  // namespace lexoran::core
