/*
 * Turns a Threads argument into a worker count. A bool that the caster held back is refused here,
 * when the value is fetched, so that error comes before the range check.
 */
#include "binding/IntArgument.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/util/ParallelFor.hpp"

namespace lexoran::binding {

bool is_bool(py::handle object) {
    const char* const type = Py_TYPE(object.ptr())->tp_name;
    // NumPy 1 names its bool numpy.bool_, NumPy 2 numpy.bool.
    return PyBool_Check(object.ptr()) || std::strcmp(type, "numpy.bool") == 0 || std::strcmp(type, "numpy.bool_") == 0;
}

// With SIZE_MAX tasks, the core count is the only upper cap.
std::size_t thread_count(const Threads& argument) { return thread_count(argument, SIZE_MAX); }

std::size_t thread_count(const Threads& argument, std::size_t tasks) {
    const std::optional<std::int64_t> threads = argument.get("threads", kThreadsExpected);
    if (threads && *threads < 1) throw py::value_error("threads must be at least 1, not " + std::to_string(*threads));
    if (tasks <= 1) return 1;
    const std::size_t cores = std::min(core::available_cores(), tasks);
    // With 8 cores and 3 tasks, cores is 3: None gives 3, 16 gives 3 and 2 gives 2.
    return threads ? std::min(static_cast<std::size_t>(*threads), cores) : cores;
}

}  // namespace lexoran::binding
