// The number of heap allocations made through any form of the global operator
// new since the program started. Linking this replaces the global allocator
// with a counting one that forwards to malloc; benchmarks only.
#pragma once

#include <cstdint>

namespace torvelane::bench {

std::uint64_t heap_allocations();

}  // namespace torvelane::bench
