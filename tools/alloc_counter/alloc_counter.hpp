// The number of heap allocations made through any form of the global operator
// new since the program started, and the bytes they hold. Linking this replaces the global allocator
// with a counting one that forwards to malloc; benchmarks only.
#pragma once

#include <cstdint>
#include <cstdio>

namespace torvelane::bench {

std::uint64_t heap_allocations();

// Bytes of heap blocks alive now (as malloc sized them), and the most alive
// at once since the last reset_heap_peak(), which starts it from now.
std::uint64_t heap_bytes_live();
std::uint64_t heap_bytes_peak();
void reset_heap_peak();

// Where a hot path allocates: while recording is on for the calling thread,
// the call stack of each of its allocations is counted, stacks alike
// together (a fixed table, so that recording allocates nothing itself).
// write_allocation_sites prints them most frequent first, one per line:
// the count, then each caller as module+0xoffset, ready for addr2line or
// llvm-symbolizer (tools/alloc_counter/allocation-sites symbolizes them).
void record_allocation_sites(bool on);
void clear_allocation_sites();
void write_allocation_sites(std::FILE* out);

}  // namespace torvelane::bench
