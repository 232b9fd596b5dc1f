/*
 * Estimates how much memory the process can still obtain and refuses work that would need more.
 * The estimate starts from the kernel's available memory plus swap, and each limit that can be
 * read may only lower it. ensure_memory_for() compares a size with that estimate and throws before
 * the caller allocates; it reserves nothing, so the answer holds only for the moment of the call.
 */
#include "core/util/MemoryBudget.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include <sys/resource.h>

namespace lexoran::core {

namespace {

// Fields of /proc/meminfo, in kB.
std::optional<std::size_t> meminfo_bytes(std::string_view field) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    std::size_t kilobytes = 0;
    std::string unit;
    // Reading the rest of the line separately lets entries without a unit pass; a line without a
    // number in second place ends the search.
    while (in >> name >> kilobytes) {
        std::getline(in, unit);
        // The length is compared first, so a longer name that merely begins with the field does
        // not match.
        if (name.size() == field.size() + 1 && name.compare(0, field.size(), field) == 0 && name.back() == ':')
            return kilobytes * 1024;
    }
    return std::nullopt;
}

// The process's own address space, in bytes (VmSize of /proc/self/status).
std::optional<std::size_t> address_space_bytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) {
            std::istringstream parse(line.substr(7));
            std::size_t kilobytes = 0;
            if (parse >> kilobytes) return kilobytes * 1024;
        }
    return std::nullopt;
}

std::optional<std::size_t> single_number(const char* path) {
    std::ifstream in(path);
    std::string text;
    // "max" is how a cgroup says it has no limit; like an unreadable file, it yields nothing.
    if (!(in >> text) || text == "max") return std::nullopt;
    std::size_t value = 0;
    std::istringstream parse(text);
    if (!(parse >> value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::size_t> available_memory_bytes() {
    std::optional<std::size_t> available = meminfo_bytes("MemAvailable");
    if (!available) return std::nullopt;
    *available += meminfo_bytes("SwapFree").value_or(0);
    const auto limit = single_number("/sys/fs/cgroup/memory.max");
    const auto used = single_number("/sys/fs/cgroup/memory.current");
    // Usage can exceed the limit, and the unsigned difference would then wrap to a huge value,
    // hence the floor of 0.
    if (limit && used) available = std::min(*available, *limit > *used ? *limit - *used : std::size_t{0});
    // An address-space limit (ulimit -v) refuses allocations before memory runs out.
    rlimit address_limit{};
    if (getrlimit(RLIMIT_AS, &address_limit) == 0 && address_limit.rlim_cur != RLIM_INFINITY) {
        const std::size_t cap = static_cast<std::size_t>(address_limit.rlim_cur);
        // If the current size cannot be read it counts as 0, leaving the whole limit as the bound.
        const std::size_t mapped = address_space_bytes().value_or(0);
        available = std::min(*available, cap > mapped ? cap - mapped : std::size_t{0});
    }
    return available;
}

std::string readable_bytes(double bytes) {
    constexpr const char* kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    std::size_t unit = 0;
    while (bytes >= 1000.0 && unit + 1 < std::size(kUnits)) {
        bytes /= 1000.0;
        ++unit;
    }
    char text[48];
    // Whole bytes and values from 100 up get no decimal: 1536 gives "1.5 kB", 250000 gives "250
    // kB".
    std::snprintf(text, sizeof text, unit == 0 || bytes >= 100.0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return text;
}

void ensure_memory_for(double bytes, const std::string& what, const std::string& detail, const std::string& advice) {
    const std::optional<std::size_t> available = available_memory_bytes();
    // An unknown amount lets the work proceed, as does a need exactly equal to what is available.
    if (!available || bytes <= static_cast<double>(*available)) return;
    throw MemoryNeeded(what + " needs about " + readable_bytes(bytes) + " (" + detail + "), but only about " +
                       readable_bytes(static_cast<double>(*available)) + " of memory is available. " + advice);
}

}  // namespace lexoran::core
