// The number of heap allocations made through any form of the global operator
// new since the program started, and the bytes they hold. Linking this replaces the global allocator
// with a counting one that forwards to malloc; benchmarks only.
#pragma once

#include <cstdint>

namespace torvelane::bench {

std::uint64_t heap_allocations();

// Bytes of heap blocks alive now (as malloc sized them), and the most alive
// at once since the last reset_heap_peak(), which starts it from now.
std::uint64_t heap_bytes_live();
std::uint64_t heap_bytes_peak();
void reset_heap_peak();

}  // namespace torvelane::bench
