// The calling thread's processor time, which the frame benchmarks count
// instead of wall time so that other threads' work does not land in a frame.
#pragma once

#include <time.h>

#include <chrono>

namespace torvelane::workspace_surface::bench_support {

inline std::chrono::nanoseconds thread_cpu_now() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace torvelane::workspace_surface::bench_support
