#include "model/BM25.hpp"

#include "core/ColumnBuilder.hpp"
#include "model/ModelFile.hpp"
#include "model/PickleChannel.hpp"

namespace lexoran::model {

namespace py = pybind11;

void BM25::set_tf(double k, double b) {
    require_document_members();
    const double k_plus_1 = k + 1.0;
    const double one_minus_b = 1.0 - b;
    const core::LengthClasses classes = length_classes();
    // ((L × b) / A + (1 − b)) × k, the part of the denominator that depends on the length.
    std::vector<double> length_part(classes.classes());
    std::vector<double> absent(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c) {
        const double length = static_cast<double>(classes.length(c));
        length_part[c] = ((length * b) / avgdl_ + one_minus_b) * k;
        absent[c] = (0.0 * k_plus_1) / (0.0 + length_part[c]);
    }
    const core::Profile profile = classes.profile(absent);
    reweight_terms([&](TermId, auto docs, auto counts) {
        return core::column_from_postings(profile, docs, counts, [&](double f, std::uint32_t doc) {
            return (f * k_plus_1) / (f + length_part[classes.class_of(doc)]);
        });
    });
}

void BM25::set_model(core::TokenBatch corpus, double k, double b) {
    this->k = k;
    this->b = b;
    init(std::move(corpus));
    set_idf();
    set_tf(k, b);
}

void BM25::save_model(const std::string& filepath) {
    py::dict contents;
    file::put(contents, "k", py::float_(k));
    file::put(contents, "b", py::float_(b));
    file::write_statistics(contents, *this, true);
    channel::write(filepath, contents);
}

void BM25::load_model(const std::string& filepath) {
    const py::dict contents = channel::read(filepath);
    const double new_k = file::read_double(contents, "k");
    const double new_b = file::read_double(contents, "b");
    LoadedBase loaded = file::read_statistics(contents, true);
    check_sizes(loaded);
    k = new_k;
    b = new_b;
    assign(std::move(loaded));
}

}  // namespace lexoran::model
