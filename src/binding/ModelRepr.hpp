#pragma once
#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "binding/Locking.hpp"
#include "model/Base.hpp"

// "BM25(doc_n=62905, terms=90589, k=1.5, b=0.75)": the class (a subclass's own name), the size and
// the parameters, read under the shared lock and formatted once it is given back.
namespace lexoran::binding {

struct ModelSize {
    std::size_t doc_count;
    std::size_t terms;
};

// Terms: what df holds (init alone fills no idf), or idf (BM25F keeps its counts per field).
inline ModelSize model_size(const model::Base& self) {
    return {self.doc_count(), std::max(self.df().size(), self.idf().size())};
}

inline std::string model_repr(const py::handle self, const ModelSize& size,
                              const std::vector<std::pair<const char*, py::object>>& parameters) {
    std::string text = py::str(py::type::handle_of(self).attr("__name__")).cast<std::string>();
    text += "(doc_n=" + std::to_string(size.doc_count) + ", terms=" + std::to_string(size.terms);
    for (const auto& [name, value] : parameters) text += std::string(", ") + name + "=" + py::repr(value).cast<std::string>();
    return text + ")";
}

}  // namespace lexoran::binding
