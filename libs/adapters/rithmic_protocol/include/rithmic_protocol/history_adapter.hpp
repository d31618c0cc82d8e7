// Bar replays on a session logged in to the history plant: one request, then
// its stream of bars under one overall deadline, checked and kept by a
// BarCollector until the closing response. Anything unexpected on the session
// ends the replay with an error and drops what was collected; nothing is
// retried. Runs on the thread that owns the session; the session's cancel flag
// ends a pending send or read within one socket slice.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "rithmic_protocol/bar_collector.hpp"
#include "rithmic_protocol/bar_conversion.hpp"
#include "rithmic_protocol/logged_in_session.hpp"

namespace torvelane::rithmic_protocol {

// The history path's error; the conversions raise the same values.
using RithmicHistoryAdapterError = RithmicHistoryError;

inline constexpr std::string_view HISTORY_ADAPTER_FAILURE_PREFIX = "Rithmic history adapter failed: ";
// The prefix and the error's name.
std::string history_adapter_failure_text(RithmicHistoryAdapterError error);

inline constexpr foundation::Duration MAX_HISTORY_RESPONSE_TIMEOUT = std::chrono::seconds(300);
inline constexpr std::uint64_t MAX_UNRELATED_FRAME_BUDGET = 256;
inline constexpr std::uint64_t MAX_REPLAY_REQUEST_BUDGET = 65'535;

class RithmicHistoryAdapter {
 public:
  // A timeout in (0, 300 s] and a budget of at most 256, else
  // InvalidConfiguration with the session shut down and dropped unlogged.
  static foundation::Result<RithmicHistoryAdapter, RithmicHistoryAdapterError> create(
      LoggedInSession session, foundation::Duration response_timeout, std::uint64_t unrelated_frame_budget);

  // One replay. The adapter can run another exactly when the session's
  // request marker is back at idle, that is after the closing response of
  // this one arrived.
  foundation::Result<ReplayedBars, RithmicHistoryAdapterError> fetch(BarReplayRequest request);

  LoggedInSession& session() { return session_; }
  // For logout_and_close.
  LoggedInSession take_session() && { return std::move(session_); }

 private:
  RithmicHistoryAdapter(LoggedInSession session, foundation::Duration timeout, std::uint64_t budget)
      : session_(std::move(session)), response_timeout_(timeout), unrelated_frame_budget_(budget) {}

  LoggedInSession session_;
  foundation::Duration response_timeout_;
  std::uint64_t unrelated_frame_budget_;
};

}  // namespace torvelane::rithmic_protocol
