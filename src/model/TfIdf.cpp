#include "model/TfIdf.hpp"

#include <cmath>

#include "core/ColumnBuilder.hpp"
#include "model/ModelFile.hpp"
#include "model/PickleChannel.hpp"

namespace lexoran::model {

namespace py = pybind11;

void TFIDF::set_idf() {
    const double log_n = std::log(static_cast<double>(doc_count_));
    df_.for_each([&](TermId id, double df) { idf_.set(id, log_n - std::log(df + 1.0)); });
}

void TFIDF::set_tf() {
    require_document_members();
    const core::LengthClasses classes = length_classes();
    std::vector<double> length(classes.classes());
    std::vector<double> absent(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c) {
        length[c] = static_cast<double>(classes.length(c));
        absent[c] = 0.0 / length[c];
    }
    const core::Profile profile = classes.profile(absent);
    reweight_terms([&](TermId, auto docs, auto counts) {
        return core::column_from_postings(profile, docs, counts,
                                          [&](double f, std::uint32_t doc) { return f / length[classes.class_of(doc)]; });
    });
}

void TFIDF::set_model(core::TokenBatch corpus) {
    init(std::move(corpus));
    set_idf();
    set_tf();
}

void TFIDF::save_model(const std::string& filepath) {
    py::dict contents;
    file::write_statistics(contents, *this, false);
    channel::write(filepath, contents);
}

void TFIDF::load_model(const std::string& filepath) {
    const py::dict contents = channel::read(filepath);
    LoadedBase loaded = file::read_statistics(contents, false);
    check_sizes(loaded);
    assign(std::move(loaded));
}

}  // namespace lexoran::model
