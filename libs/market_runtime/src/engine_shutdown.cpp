/*
 * Stops the engine's threads within a time limit. The stop flag is raised first, then the thread
 * handles are taken out of the shared state under its lock, so one caller alone does the waiting.
 * That caller polls, joins each thread that has finished, and ends in success, in a list of
 * threads that ended abnormally, or in a list of those still running when time ran out. Threads
 * not joined by then are detached, as destroying the handles must not block the caller.
 */
#include "market_runtime/engine_shutdown.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace torvelane::market_runtime {

namespace {

using Clock = std::chrono::steady_clock;

// Now plus the duration, or nothing when the sum does not fit the clock.
std::optional<Clock::time_point> deadline_from(Clock::time_point now, ShutdownDeadline deadline) {
  using Nanos = std::chrono::nanoseconds;
  constexpr auto max_nanos = std::numeric_limits<Nanos::rep>::max();
  const auto now_nanos = std::chrono::duration_cast<Nanos>(now.time_since_epoch()).count();
  // With a negative reading the subtraction below would overflow the signed type.
  if (now_nanos < 0) {
    return std::nullopt;
  }
  const auto room = static_cast<std::uint64_t>(max_nanos - now_nanos);
  const std::uint64_t per_second = 1'000'000'000;
  // Compared by division, so that the product below cannot wrap. With room for 5'500'000'000 ns, a
  // deadline of 5 s and 600'000'000 ns passes here (5 is not over 5), but fails below, as only
  // 500'000'000 ns are left.
  if (deadline.seconds > room / per_second) {
    return std::nullopt;
  }
  const std::uint64_t total = deadline.seconds * per_second;
  if (deadline.nanoseconds > room - total) {
    return std::nullopt;
  }
  return now + std::chrono::duration_cast<Clock::duration>(
                   Nanos(static_cast<Nanos::rep>(total + deadline.nanoseconds)));
}

std::string joined(const auto& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) {
      text += ", ";
    }
    text += name;
  }
  return text;
}

}  // namespace

foundation::Result<void, std::string> shutdown_market_engine(MarketEngineClient& client,
                                                             ShutdownDeadline deadline) {
  auto& state = *client.shutdown_state();
  state.stop->store(true, std::memory_order_release);

  std::vector<WorkerThread> handles;
  {
    std::lock_guard lock(state.handles_mutex);
    if (!state.handles) {
      return foundation::fail(std::string(SHUTDOWN_ALREADY_IN_PROGRESS));
    }
    handles = std::move(*state.handles);
    // The optional stays empty from here on, so a later call is refused too, even after this one
    // has returned.
    state.handles.reset();
  }

  const auto until = deadline_from(Clock::now(), deadline);
  if (!until) {
    for (auto& handle : handles) {
      handle.detach();
    }
    return foundation::fail(std::string(SHUTDOWN_DEADLINE_OVERFLOWED));
  }

  std::vector<std::string> abnormal;
  for (;;) {
    for (std::size_t index = 0; index < handles.size();) {
      if (!handles[index].finished()) {
        ++index;
        continue;
      }
      WorkerThread ended = std::move(handles[index]);
      // The last handle fills the hole, so the index stays where it is: the handle moved in has
      // yet to be checked.
      handles[index] = std::move(handles.back());
      handles.pop_back();
      const std::string name(ended.name());
      if (ended.join()) {
        abnormal.push_back(name);
      }
    }
    if (handles.empty()) {
      if (abnormal.empty()) {
        return {};
      }
      return foundation::fail(std::string(SHUTDOWN_WORKERS_PANICKED) + joined(abnormal));
    }
    const auto now = Clock::now();
    if (now >= *until) {
      // A set, since a thread may be named both by its handle and among the active workers; the
      // text then lists it once, in sorted order.
      std::set<std::string> running;
      for (auto& handle : handles) {
        running.emplace(handle.name());
      }
      for (auto& name : state.active_workers->names()) {
        running.insert(name);
      }
      for (auto& handle : handles) {
        handle.detach();
      }
      return foundation::fail(std::string(SHUTDOWN_DEADLINE_EXPIRED) + joined(running));
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(*until - now, SHUTDOWN_POLL_STEP));
  }
}

}  // namespace torvelane::market_runtime
