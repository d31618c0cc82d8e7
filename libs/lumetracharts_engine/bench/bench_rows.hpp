// The series length a benchmark runs on: the full size when run by hand,
// a small one in the CTest smoke run (which sets TORVELANE_BENCH_SMOKE), so
// that the smoke run checks the code paths without paying for the data.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace lumetracharts::bench {

inline std::size_t bench_rows(std::size_t full) {
  return std::getenv("TORVELANE_BENCH_SMOKE") != nullptr ? 20'000 : full;
}

}  // namespace lumetracharts::bench
