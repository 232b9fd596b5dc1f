#pragma once
#include <cstddef>

namespace lexoran::core {

// A text as CPython stores a str: `length` code units of `kind` bytes each (1: Latin-1, 2: UCS-2,
// 4: UCS-4), every unit one code point. `ascii` says that every unit is below 0x80.
struct TextView {
    const void* data = nullptr;
    std::size_t length = 0;
    int kind = 1;
    bool ascii = true;
};

}  // namespace lexoran::core
