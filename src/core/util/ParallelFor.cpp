#include "core/util/ParallelFor.hpp"

#include <sched.h>

namespace lexoran::core {

std::size_t available_cores() noexcept {
#ifdef __linux__
    // The process may be confined to fewer cores than the machine has (taskset, containers).
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<std::size_t>(count);
    }
#endif
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

}  // namespace lexoran::core
