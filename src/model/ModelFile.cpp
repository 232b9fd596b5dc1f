/*
 * Moves single members and the shared statistics block between a model and the Python dict that
 * stands for its file. Each reader passes a looked-up value through a codec conversion and returns
 * a plain C++ value. The block's writer and reader have to agree on the keys and on with_avgdl.
 */
#include "model/ModelFile.hpp"

#include "model/MemberCodec.hpp"
#include "model/PickleChannel.hpp"

namespace lexoran::model::file {

double read_double(const py::dict& file, const char* key) { return codec::to_double(channel::get(file, key)); }
std::uint32_t read_u32(const py::dict& file, const char* key) { return codec::to_u32(channel::get(file, key)); }
std::size_t read_size(const py::dict& file, const char* key) { return codec::to_size(channel::get(file, key)); }
std::vector<double> read_double_list(const py::dict& file, const char* key) {
    return codec::to_double_list(channel::get(file, key));
}
std::vector<std::uint32_t> read_u32_list(const py::dict& file, const char* key) {
    return codec::to_u32_list(channel::get(file, key));
}
core::TermDoubles read_term_doubles(const py::dict& file, const char* key) {
    return codec::to_term_doubles(channel::get(file, key));
}
core::TermColumns read_term_columns(const py::dict& file, const char* key) {
    return codec::to_term_columns(channel::get(file, key));
}
core::DocTermRows read_doc_term_rows(const py::dict& file, const char* key) {
    return codec::to_doc_term_rows(channel::get(file, key));
}

// The dict takes its own reference, so callers may pass a temporary. A non-zero result means that
// a Python error is set, which error_already_set picks up and carries on as a C++ exception.
void put(py::dict& file, const char* key, py::handle value) {
    if (PyDict_SetItemString(file.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
}

// A dict keeps insertion order, so the order of these calls is the order of the keys.
void write_statistics(py::dict& file, const Base& model, bool with_avgdl) {
    put(file, "dl", codec::to_python(model.dl()));
    if (with_avgdl) put(file, "avgdl", py::float_(model.avgdl()));
    put(file, "doc_n", py::int_(model.doc_count()));
    // Term-keyed members are converted together with the vocabulary, since on their own they hold
    // only term ids.
    put(file, "freq", codec::to_python(model.freq(), model.vocabulary()));
    put(file, "df", codec::to_python(model.df(), model.vocabulary()));
    put(file, "tf", codec::to_python(model.tf(), model.vocabulary()));
    put(file, "idf", codec::to_python(model.idf(), model.vocabulary()));
}

// Fills a separate LoadedBase, so the caller can check the sizes before assigning it to a model.
LoadedBase read_statistics(const py::dict& file, bool with_avgdl) {
    LoadedBase loaded;
    loaded.dl = read_u32_list(file, "dl");
    // Without with_avgdl the key is not looked up, so a file that lacks it still loads and the
    // caller must not rely on loaded.avgdl.
    if (with_avgdl) loaded.avgdl = read_double(file, "avgdl");
    loaded.doc_n = read_size(file, "doc_n");
    loaded.freq = read_doc_term_rows(file, "freq");
    loaded.df = read_term_doubles(file, "df");
    loaded.tf = read_term_columns(file, "tf");
    loaded.idf = read_term_doubles(file, "idf");
    return loaded;
}

}  // namespace lexoran::model::file
