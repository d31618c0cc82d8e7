// The UI's side of a session's retirement: one background wait per retired
// session for the worker's acknowledgement, bounded by 2 s from the start of
// that wait, and at quit the collection of every wait still on record. The
// waits of several sessions run side by side, so a quit waits for the worker
// about 2 s at most after the last wait started, however many panes there were.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/named_thread.hpp"
#include "foundation/result.hpp"
#include "market_worker/market_session.hpp"

namespace torvelane::market_worker {

inline constexpr std::string_view RETIREMENT_WAIT_THREAD = "torvelane-market-retirement";
inline constexpr std::string_view RETIREMENT_DEADLINE_MISSED =
    "desktop market worker did not retire before its deadline";

class SessionRetirementWait {
 public:
  // Starts waiting on a thread of its own.
  static foundation::Result<SessionRetirementWait, std::string> start(RetirementReceiver receiver);

  SessionRetirementWait(SessionRetirementWait&&) noexcept = default;
  SessionRetirementWait& operator=(SessionRetirementWait&&) noexcept = default;

  // The wait's outcome, at once when it finished long ago: true when the
  // session retired (acknowledged, or the worker is gone).
  bool await();

 private:
  struct State {
    std::atomic<bool> retired{false};
  };
  SessionRetirementWait(foundation::NamedThread thread, std::shared_ptr<State> state)
      : thread_(std::move(thread)), state_(std::move(state)) {}
  foundation::NamedThread thread_;
  std::shared_ptr<State> state_;
};

// Awaits every wait, in order, even after one missed its deadline.
foundation::Result<void, std::string> run_market_worker_retirement(std::vector<SessionRetirementWait> waits);

}  // namespace torvelane::market_worker
