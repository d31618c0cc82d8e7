// The counters every benchmark of market_runtime_bench reports, each per
// item of its work (the unit its items per second count: an event, a trade,
// a frame, a snapshot). Google Benchmark's CSV output takes its columns from
// the first benchmark it prints and stops at a counter it has not seen, so
// every run reports this whole set; one that a benchmark does not measure
// reads "nan".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>

namespace torvelane::market_runtime::bench_counters {

inline constexpr double UNMEASURED = std::numeric_limits<double>::quiet_NaN();

struct RunCounters {
  // Heap allocations per item.
  double allocs = UNMEASURED;
  // Events pulled by the consumers per item.
  double pulled = UNMEASURED;
  // Pulls made per item.
  double pulls = UNMEASURED;
  // Heap allocations per pull.
  double allocs_per_pull = UNMEASURED;
  // Set: the time of one item, from this many items over the run.
  double timed_items = UNMEASURED;
};

// `count` per `items`, an empty run counting as one item.
inline double per(std::uint64_t count, std::uint64_t items) {
  return static_cast<double>(count) / static_cast<double>(items == 0 ? 1 : items);
}

inline void report(benchmark::State& state, const RunCounters& counters) {
  state.counters["allocs_per_item"] = counters.allocs;
  state.counters["pulled_per_item"] = counters.pulled;
  state.counters["pulls_per_item"] = counters.pulls;
  state.counters["allocs_per_pull"] = counters.allocs_per_pull;
  state.counters["time_per_item"] =
      counters.timed_items == counters.timed_items
          ? benchmark::Counter(counters.timed_items,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert)
          : benchmark::Counter(UNMEASURED);
}

}  // namespace torvelane::market_runtime::bench_counters
