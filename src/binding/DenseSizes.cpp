/*
 * Estimates how many bytes a result will take as Python objects or as a float64 array and passes
 * the figure to core::ensure_memory_for, with a description of the result and advice on what to
 * call instead. The estimates are added up from the per-object constants below and the sizes the
 * native tables report, so no Python object is created to obtain them. They are doubles
 * throughout, because a product of large counts could wrap around in an integer and look small.
 */
#include "binding/DenseSizes.hpp"

#include <type_traits>
#include <variant>

#include "core/util/MemoryBudget.hpp"

namespace lexoran::binding {

namespace {

// A list slot (a pointer); a float of its own; a dict entry with a str key of its own and a count.
constexpr double kSlot = 8.0;
constexpr double kFloat = 24.0;
constexpr double kPostingEntry = 70.0;
constexpr double kTermEntry = 100.0;
constexpr double kRow = 64.0;

const std::string kTfAdvice =
    "Scores come from get_scores, get_topk and search without it; save_index writes the weights sparsely.";
const std::string kFreqAdvice = "save_index writes the counts without Python objects.";

// Each term costs a dict entry and a slot for each document, but a float object only for the
// documents its column lists. A column of 1,000 documents with 10 listed comes to 100 + 8,000 +
// 240 = 8,340 bytes.
double dense_tf_bytes(const core::TermTable<core::WeightColumn>& tf) {
    double bytes = 0.0;
    tf.for_each([&](std::uint32_t, const core::WeightColumn& column) {
        bytes += kTermEntry + static_cast<double>(column.size()) * kSlot + static_cast<double>(column.docs().size()) * kFloat;
    });
    return bytes;
}

// Two rows with five entries in all come to 2 * 64 + 5 * 70 = 478 bytes.
double rows_bytes(const core::DocTermMatrix& rows) {
    return static_cast<double>(rows.rows()) * kRow + static_cast<double>(rows.entries()) * kPostingEntry;
}

// 62905 → "62,905".
std::string grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    // Works from the right, so a comma already inserted never shifts the positions still to come:
    // 1234567 becomes 1234,567 and then 1,234,567. Stopping at three digits keeps a comma from
    // landing in front of the number.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string grid(std::size_t documents, std::size_t terms) {
    return grouped(documents) + " documents × " + grouped(terms) + " terms";
}

}  // namespace

void ensure_tf_fits(const model::Base& model) {
    core::ensure_memory_for(dense_tf_bytes(model.tf()), "Reading tf", grid(model.doc_count(), model.tf().size()) + " as Python floats",
                            kTfAdvice);
}

void ensure_freq_fits(const core::DocTermMatrix& rows) {
    core::ensure_memory_for(rows_bytes(rows), "Reading freq", grouped(rows.rows()) + " dicts of term counts", kFreqAdvice);
}

void ensure_model_file_fits(const model::Snapshot& snapshot, std::size_t doc_count) {
    double bytes = 0.0;
    std::size_t terms = 0;
    // Sums over the whole snapshot, since the parts are held together when a model file is
    // written. Kinds of entry without a branch below add nothing, which keeps the sum a lower
    // bound.
    for (const model::SnapshotEntry& entry : snapshot)
        std::visit(
            [&](const auto& view) {
                using T = std::decay_t<decltype(view)>;
                if constexpr (std::is_same_v<T, model::TermTableView<core::WeightColumn>>) {
                    bytes += dense_tf_bytes(*view.table);
                    // Used only for the wording of the message; the bytes are already counted
                    // above.
                    terms = std::max(terms, view.table->size());
                } else if constexpr (std::is_same_v<T, model::DocTermView>) {
                    bytes += rows_bytes(*view.rows);
                } else if constexpr (std::is_same_v<T, model::FieldDocTermView>) {
                    // A fielded model has one count matrix per field, and each has rows for the
                    // documents.
                    for (const core::DocTermMatrix& rows : *view.fields) bytes += rows_bytes(rows);
                }
            },
            entry.value);
    core::ensure_memory_for(bytes, "save_model", "its dense tf of " + grid(doc_count, terms) + " as Python objects",
                            "save_index(path) writes the same model sparsely, and load_index reads it back.");
}

void ensure_score_rows_fit(std::size_t queries, std::size_t doc_count, bool as_lists) {
    // 1,000 queries over 1,000,000 documents are 1e9 cells, or 8e9 bytes as float64.
    const double cells = static_cast<double>(queries) * static_cast<double>(doc_count);
    const std::string detail = grouped(queries) + " queries × " + grouped(doc_count) + " documents";
    if (as_lists)
        core::ensure_memory_for(cells * (kSlot + kSlot), "get_scores", detail + " as lists of floats",
                                "Ask for fewer queries at a time, or the best n with get_topk or search.");
    else
        core::ensure_memory_for(cells * kSlot, "score_matrix", detail + " as float64",
                                "Ask for fewer queries at a time, or the best n with search.");
}

}  // namespace lexoran::binding
