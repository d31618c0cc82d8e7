// Engine shutdown through a client: sets the engine stop flag, then waits up
// to a caller's deadline for the engine's threads to end, polling in steps of
// at most 5 ms and joining only threads that have already ended, so it never
// blocks past the deadline on a thread that will not stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "market_runtime/market_engine_client.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view SHUTDOWN_ALREADY_IN_PROGRESS =
    "market engine shutdown is already in progress";
inline constexpr std::string_view SHUTDOWN_DEADLINE_OVERFLOWED = "market engine shutdown deadline overflowed";
inline constexpr std::string_view SHUTDOWN_DEADLINE_EXPIRED =
    "market engine shutdown deadline expired with active workers: ";
inline constexpr std::string_view SHUTDOWN_WORKERS_PANICKED =
    "market engine workers panicked during shutdown: ";

inline constexpr std::chrono::milliseconds SHUTDOWN_POLL_STEP{5};

struct ShutdownDeadline {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// The client and its clones stay usable; their calls fail once the
// coordinator has ended.
foundation::Result<void, std::string> shutdown_market_engine(MarketEngineClient& client,
                                                             ShutdownDeadline deadline);

}  // namespace torvelane::market_runtime
