// The one counter every benchmark of market_engine_bench reports: heap
// allocations per iteration, counted from `before` (taken once the benchmark
// is set up). Google Benchmark's CSV output takes its columns from the first
// benchmark it prints and stops at a counter it has not seen, so every run
// of the program reports this counter and no other.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "alloc_counter.hpp"

namespace torvelane::market_engine {

inline void report_allocations(benchmark::State& state, std::uint64_t before) {
  state.counters["allocs_per_op"] = benchmark::Counter(
      static_cast<double>(torvelane::bench::heap_allocations() - before), benchmark::Counter::kAvgIterations);
}

}  // namespace torvelane::market_engine
