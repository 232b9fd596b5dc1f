#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/storage/DocTermMatrix.hpp"
#include "core/storage/TermTable.hpp"
#include "core/text/TermValues.hpp"
#include "core/text/Vocabulary.hpp"
#include "core/storage/WeightColumn.hpp"

// Conversions between members and Python values, shared by attributes and model files.
// Failed conversions from Python raise pybind11::cast_error ("Unable to cast Python instance of
// type ..."), which reaches Python as RuntimeError.
namespace lexoran::binding::files::codec {

namespace py = pybind11;

// Term bytes as str, decoded strictly (UnicodeDecodeError for bytes that are not UTF-8).
py::str term_to_python(std::string_view bytes);

py::list to_python(const std::vector<std::uint32_t>& values);
py::list to_python(const std::vector<double>& values);
py::dict to_python(const core::TermTable<double>& table, const core::Vocabulary& vocabulary);
py::dict to_python(const core::TermTable<core::WeightColumn>& table, const core::Vocabulary& vocabulary);
py::list to_python(const core::DocTermMatrix& rows, const core::Vocabulary& vocabulary);
py::list column_to_python(const core::WeightColumn& column);

// The bytes of a str (UTF-8), bytes or bytearray; false for anything else. The view lives as
// long as the object.
bool term_bytes(py::handle value, std::string_view& bytes);

double to_double(py::handle value);
std::uint32_t to_u32(py::handle value);
std::size_t to_size(py::handle value);
std::vector<std::uint32_t> to_u32_list(py::handle value);
std::vector<double> to_double_list(py::handle value);
core::TermDoubles to_term_doubles(py::handle value);
core::TermColumns to_term_columns(py::handle value);
core::DocTermRows to_doc_term_rows(py::handle value);

// Lists of the above (BM25F's per-field members).
std::vector<std::vector<std::uint32_t>> to_u32_lists(py::handle value);
std::vector<core::TermDoubles> to_term_doubles_list(py::handle value);
std::vector<core::DocTermRows> to_doc_term_rows_list(py::handle value);

py::list to_python(const std::vector<std::vector<std::uint32_t>>& values);
py::list to_python(const std::vector<core::TermTable<double>>& tables, const core::Vocabulary& vocabulary);
py::list to_python(const std::vector<core::DocTermMatrix>& fields, const core::Vocabulary& vocabulary);

[[noreturn]] void cast_failure(py::handle value, const char* cpp_type);

}  // namespace lexoran::binding::files::codec
