/*
 * Computes BM25 term weights in which each term has its own saturation parameter, fitted from its
 * postings. set_model builds in a shell, where prepare is followed by set_tf; set_tf sums log c
 * over a term's postings, hands the sum and the term's df to iterate, and turns the resulting
 * parameter into a weight column. For a corpus in parts, log_sums is run part after part, each
 * starting from the previous sums, and set_tf_from_log_sums then weights a part with the final
 * ones. Term ids belong to one object's vocabulary, so values from outside are matched by term
 * text.
 */
#include "model/BM25T.hpp"

#include <bit>
#include <cmath>
#include <optional>
#include <span>
#include <stdexcept>
#include <unordered_map>

#include "model/Errors.hpp"
#include "model/Messages.hpp"

namespace lexoran::model {

// Newton's method on (g(k) - target)^2, where g(k) = k ln k / (k - 1). With k = 1.5, sum_log_c = 0
// and dfw() = 1, g is about 1.216, the target 1 and the step 0.286, so k moves to about 1.214.
// With a positive eps, k only moves down from its starting value, which is also the answer when
// max_iter is 0.
template <class DocumentFrequency>
double BM25T::iterate(double k, double sum_log_c, double eps, std::uint32_t max_iter, DocumentFrequency&& dfw,
                      core::WorkControl* work) const {
    double upper_bound = k;
    double alpha = 1.0;
    for (std::uint32_t i = 0; i != max_iter; ++i) {
        if ((i & 0xFFFFF) == 0xFFFFF) core::checkpoint(work, 0);
        double g_value = k;
        double g_prime = 0.0;
        if (k > 1.0) {
            g_value = (k / (k - 1.0)) * std::log(k);
            g_prime = ((k - 1.0) - std::log(k)) / ((k - 1.0) * (k - 1.0));
        }
        // At k <= 1 g_prime stays 0, so a positive eps ends here, before dfw() is called and
        // before any division by a zero slope.
        if (std::fabs(g_prime) < eps) return k;
        const double target = (sum_log_c + 1.0) / dfw();
        const double d = g_value - target;
        const double f_value = d * d;
        const double f_prime = (d + d) * g_prime;
        if (f_prime < eps) return k;  // signed: a target above g_value stops too
        const double step = f_value / f_prime;
        const double k_new = k - step;
        if (std::fabs(k_new - k) < eps) return k_new;
        // A step is taken whole only if it is shorter than the last one taken whole, or than the
        // starting k at first. Otherwise alpha halves, and it is not reset, so later damped steps
        // shrink further.
        if (std::fabs(k_new - k) < upper_bound) {
            upper_bound = std::fabs(k_new - k);
            k = k_new;
        } else {
            alpha = alpha * 0.5;
            k = k - alpha * step;
        }
    }
    return k;
}

// The lookup runs only when iterate asks for dfw(): an unknown word throws UnknownTerm then, but
// gets k back if the iteration ends earlier, as with k <= 1 and a positive eps.
double BM25T::compute_optimal_k(std::string_view word, double k, double sum_log_c, double eps,
                                std::uint32_t max_iter, core::WorkControl* work) const {
    return iterate(
        k, sum_log_c, eps, max_iter,
        [&] {
        const TermId id = index_.vocab.find(word);
        const double* df = id == core::kNoTerm ? nullptr : index_.df.find(id);
        if (df == nullptr) throw UnknownTerm(std::string(word));
        return *df;
        },
        work);
}

namespace {

// The length norm as the sum of log c groups it, by length class.
std::vector<double> norms_for_log(const core::LengthClasses& classes, double avgdl, double b) {
    std::vector<double> norms(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c)
        norms[c] = (static_cast<double>(classes.length(c)) / avgdl) * b + (1.0 - b);
    return norms;
}

// A term's sum of log c over its postings, in document order, continuing from `sum`.
double continued_log_sum(double sum, std::span<const std::uint32_t> docs, std::span<const std::uint32_t> counts,
                         const core::LengthClasses& classes, const std::vector<double>& norms) {
    for (std::size_t i = 0; i < docs.size(); ++i) {
        // With b = 0.75, a count of 3 in a document 1.5 times the average length gives 3 / 1.375,
        // about 2.18, and adds about 0.78. A zero count is skipped, since its logarithm would be
        // minus infinity.
        const double c = static_cast<double>(counts[i]) / norms[classes.class_of(docs[i])];
        if (c > 0.0) sum = std::log(c) + sum;
    }
    return sum;
}

}  // namespace

core::TermTable<double> BM25T::known_terms(const core::TermDoubles& values) const {
    core::TermTable<double> known;
    for (TermId given = 0; given < values.values.size(); ++given) {
        // `given` is a position in the caller's list, not an id of this object, hence the lookup
        // by text.
        const TermId id = index_.vocab.find(values.terms.term(given));
        if (id != core::kNoTerm) known.set(id, values.values[given]);
    }
    return known;
}

core::TermTable<double> BM25T::log_sums(double b, const core::TermDoubles& starts) const {
    require_document_members();
    const core::TermTable<double> from = known_terms(starts);
    const core::LengthClasses classes = length_classes();
    const std::vector<double> norms = norms_for_log(classes, index_.avgdl, b);
    // index_.freq is read directly below, without the check that freq() makes itself.
    check_mapped();
    std::optional<core::DocTermMatrix> rebuilt;
    if (index_.derived) rebuilt.emplace(freq());
    const core::Postings postings(rebuilt ? *rebuilt : index_.freq, index_.doc_count, index_.vocab.size());
    core::TermTable<double> sums;
    index_.df.for_each([&](TermId id, double) {
        // A term with no postings in this part passes its start value through unchanged.
        const double* start = from.find(id);
        sums.set(id, continued_log_sum(start ? *start : 0.0, postings.docs(id), postings.counts(id), classes, norms));
    });
    return sums;
}

void BM25T::set_tf_from_log_sums(const Parameters& parameters, const core::TermDoubles& sums) {
    const core::TermTable<double> known = known_terms(sums);
    // Must run before set_tf, which dereferences the lookup of every df term without a test;
    // throwing here also leaves the object unchanged.
    index_.df.for_each([&](TermId id, double) {
        if (known.find(id) == nullptr)
            throw std::invalid_argument("no sum of log c is given for the term " + quoted_term(index_.vocab.term(id)));
    });
    set_tf(parameters, &known);
}

void BM25T::set_tf(const Parameters& parameters) { set_tf(parameters, nullptr); }

void BM25T::set_tf(const Parameters& parameters, const core::TermTable<double>* sums) {
    require_document_members();
    const double b = parameters.b;
    const double one_minus_b = 1.0 - b;
    const core::LengthClasses classes = length_classes();
    // Two groupings of the length norm: one for the log sum, one for the weights.
    const std::vector<double> norm_for_log = norms_for_log(classes, index_.avgdl, b);
    // Equal to norm_for_log on paper, but rounded in another order, so the last bits can differ
    // and one must not replace the other.
    std::vector<double> norm_for_weight(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c)
        norm_for_weight[c] = (static_cast<double>(classes.length(c)) * b) / index_.avgdl + one_minus_b;
    auto weight = [&](double f, double optk, std::size_t c) {
        return (f * (optk + 1.0)) / (f + optk * norm_for_weight[c]);
    };
    // Absent-term weights depend on the term only through its parameter.
    std::unordered_map<std::uint64_t, core::FamilyRef> families;
    std::vector<double> absent(classes.classes());
    auto family_for = [&](double optk) -> const core::FamilyRef& {
        // Keyed by the exact bits, so only identical parameters share a family. The returned
        // reference stays valid as the map grows, because unordered_map does not move its
        // elements.
        auto [it, inserted] = families.try_emplace(std::bit_cast<std::uint64_t>(optk));
        if (inserted) {
            for (std::size_t c = 0; c < classes.classes(); ++c) absent[c] = weight(0.0, optk, c);
            it->second = core::make_family(classes.profile(absent));
        }
        return it->second;
    };
    // Columns and parameters are made aside and taken only once all are made: an interrupted
    // iteration leaves the object as it was.
    std::vector<std::pair<TermId, double>> optks;
    optks.reserve(index_.df.size());
    // Room is made before the columns are replaced, so that the final loop need not grow the
    // table.
    optk_set_.reserve(index_.vocab.size());
    core::reweight_terms(index_, [&](TermId id, double dfw, auto docs, auto counts) {
        const double sum_log_c =
            sums != nullptr ? *sums->find(id) : continued_log_sum(0.0, docs, counts, classes, norm_for_log);
        const double optk =
            iterate(parameters.k, sum_log_c, parameters.eps, parameters.max_iter, [dfw] { return dfw; }, index_.work);
        optks.emplace_back(id, optk);
        return core::column_from_postings(family_for(optk), docs, counts, [&](double f, std::uint32_t doc) {
            return weight(f, optk, classes.class_of(doc));
        });
    });
    // Terms outside df keep the parameter they already had, as the table is not cleared.
    for (const auto& [id, optk] : optks) optk_set_.set(id, optk);
}

void BM25T::set_model(core::CorpusSource corpus, const Parameters& parameters) {
    // Built in a shell holding only what a build keeps (the vocabulary and optk_set, whose terms
    // outlive the corpus), then moved in: an interrupted build changes nothing.
    BM25T shell;
    shell.index_.vocab = index_.vocab;
    shell.optk_set_ = optk_set_;
    build_aside(shell, [&](BM25T& built) {
        built.prepare(std::move(corpus), parameters);
        built.set_tf(parameters);
    });
}

}  // namespace lexoran::model

namespace lexoran::model {

std::unique_ptr<Base> BM25T::built_from(core::CorpusSource corpus) const {
    auto built = std::make_unique<BM25T>();
    // Set before set_model, which passes it on to its own shell; otherwise the build could not be
    // stopped.
    built->index_.work = index_.work;
    built->set_model(std::move(corpus), parameters_);
    return built;
}

// The ids in optk_set_ follow the vocabulary, so both must be replaced together. The cast requires
// `built` to be a BM25T.
void BM25T::replace_members(Base&& built) noexcept {
    SingleFieldModel::replace_members(std::move(built));
    optk_set_ = std::move(static_cast<BM25T&>(built).optk_set_);
}

}  // namespace lexoran::model
