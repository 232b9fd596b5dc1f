/*
 * Build, save and load steps for models with the parameters k, b and delta. A build stores the
 * parameters, then computes the statistics and idf; the length norms divide by avgdl_, so they
 * need it set first. A load converts and checks everything in locals before it changes a member.
 */
#include "model/DeltaShift.hpp"

#include "model/ModelFile.hpp"
#include "model/PickleChannel.hpp"

namespace lexoran::model {

namespace py = pybind11;

std::vector<double> DeltaShift::length_norms(const core::LengthClasses& classes, double b) const {
    // The share of the norm that does not depend on length. With b = 0.75 and an average of 10,
    // length 20 gives 20 × 0.75 / 10 + 0.25 = 1.75, and length 10 gives 1.
    const double one_minus_b = 1.0 - b;
    std::vector<double> norms(classes.classes());
    for (std::size_t c = 0; c < classes.classes(); ++c)
        norms[c] = (static_cast<double>(classes.length(c)) * b) / avgdl_ + one_minus_b;
    return norms;
}

void DeltaShift::prepare(core::TokenBatch corpus, double k, double b, double delta) {
    this->k = k;
    this->b = b;
    this->delta = delta;
    init(std::move(corpus));
    set_idf();
}

void DeltaShift::save_model(const std::string& filepath) {
    py::dict contents;
    file::put(contents, "k", py::float_(k));
    file::put(contents, "b", py::float_(b));
    file::put(contents, "delta", py::float_(delta));
    file::write_statistics(contents, *this, true);
    channel::write(filepath, contents);
}

void DeltaShift::load_model(const std::string& filepath) {
    const py::dict contents = channel::read(filepath);
    const double new_k = file::read_double(contents, "k");
    const double new_b = file::read_double(contents, "b");
    const double new_delta = file::read_double(contents, "delta");
    LoadedBase loaded = file::read_statistics(contents, true);
    // Must stay ahead of the first assignment, so that a rejected file does not leave new
    // parameters beside old statistics.
    check_sizes(loaded);
    k = new_k;
    b = new_b;
    delta = new_delta;
    assign(std::move(loaded));
}

}  // namespace lexoran::model
