#pragma once
#include <pybind11/pybind11.h>

#include "model/Base.hpp"

// Key reading and writing shared by the model files. Readers look a key up (KeyError when it is
// missing) and convert its value (RuntimeError cast failure) without touching any object.
namespace lexoran::model::file {

namespace py = pybind11;

double read_double(const py::dict& file, const char* key);
std::uint32_t read_u32(const py::dict& file, const char* key);
std::size_t read_size(const py::dict& file, const char* key);
std::vector<double> read_double_list(const py::dict& file, const char* key);
std::vector<std::uint32_t> read_u32_list(const py::dict& file, const char* key);
core::TermDoubles read_term_doubles(const py::dict& file, const char* key);
core::TermColumns read_term_columns(const py::dict& file, const char* key);
core::DocTermRows read_doc_term_rows(const py::dict& file, const char* key);

// The corpus statistics block shared by the single-field models, in file order:
// "dl", ["avgdl",] "doc_n", "freq", "df", "tf", "idf".
void write_statistics(py::dict& file, const Base& model, bool with_avgdl);
LoadedBase read_statistics(const py::dict& file, bool with_avgdl);

void put(py::dict& file, const char* key, py::handle value);

}  // namespace lexoran::model::file
