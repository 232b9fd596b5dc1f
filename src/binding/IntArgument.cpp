#include "binding/IntArgument.hpp"

#include <algorithm>
#include <cstring>

#include "core/util/ParallelFor.hpp"

namespace lexoran::binding {

bool is_bool(py::handle object) {
    const char* const type = Py_TYPE(object.ptr())->tp_name;
    // NumPy 1 names its bool numpy.bool_, NumPy 2 numpy.bool.
    return PyBool_Check(object.ptr()) || std::strcmp(type, "numpy.bool") == 0 || std::strcmp(type, "numpy.bool_") == 0;
}

std::size_t thread_count(const Threads& argument) {
    const std::optional<std::int64_t> threads = argument.get("threads", kThreadsExpected);
    const std::size_t cores = core::available_cores();
    if (!threads) return cores;
    if (*threads < 1) throw py::value_error("threads must be at least 1, not " + std::to_string(*threads));
    return std::min(static_cast<std::size_t>(*threads), cores);
}

}  // namespace lexoran::binding
