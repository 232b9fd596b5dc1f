/*
 * Build, save and load steps for models whose one parameter is k. It is stored under its own key
 * ahead of the statistics block, average length included.
 */
#include "model/SaturationOnly.hpp"

#include "model/ModelFile.hpp"
#include "model/PickleChannel.hpp"

namespace lexoran::model {

namespace py = pybind11;

void SaturationOnly::prepare(core::TokenBatch corpus, double k) {
    this->k = k;
    init(std::move(corpus));
    set_idf();
}

void SaturationOnly::save_model(const std::string& filepath) {
    py::dict contents;
    file::put(contents, "k", py::float_(k));
    file::write_statistics(contents, *this, true);
    channel::write(filepath, contents);
}

void SaturationOnly::load_model(const std::string& filepath) {
    const py::dict contents = channel::read(filepath);
    const double new_k = file::read_double(contents, "k");
    LoadedBase loaded = file::read_statistics(contents, true);
    check_sizes(loaded);
    // Assigned only after all reads and the size check, so a file that fails part-way does not
    // leave a new k beside old statistics.
    k = new_k;
    assign(std::move(loaded));
}

}  // namespace lexoran::model
