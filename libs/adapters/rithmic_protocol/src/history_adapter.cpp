/*
 * Runs one bar replay at a time over a logged-in session and returns the collected bars. A fetch
 * sends the request, marks the session busy with its replay kind, and then feeds bar messages to a
 * BarCollector until it finishes, fails or the deadline passes. The session's request marker links
 * successive fetches: it returns to idle here only when a completion of the matching kind arrives.
 */
#include "rithmic_protocol/history_adapter.hpp"

#include "rithmic_protocol/framed_io.hpp"
#include "rithmic_protocol/session_receive.hpp"

namespace torvelane::rithmic_protocol {

namespace {

using foundation::fail;
using foundation::MonotonicClock;
using E = RithmicHistoryAdapterError;

// A duration too long for the clock saturates to the furthest time point.
net::MonotonicTime after_now(foundation::Duration duration) {
  return net::checked_deadline(MonotonicClock::now(), duration).value_or(net::MonotonicTime::max());
}

// The views point into `request`, which outlives the send.
RithmicRequest replay_request(const BarReplayRequest& request) {
  // fetch compares the budget with MAX_REPLAY_REQUEST_BUDGET before this narrowing to 16 bits.
  const auto budget = static_cast<std::uint16_t>(request.bar_budget);
  if (request.replay_kind == ReplayKind::Trades)
    return {RithmicRequest::TickBarReplay{request.symbol, request.exchange, request.start, request.end,
                                          request.trades_per_bar, budget}};
  return {RithmicRequest::TimeBarReplay{request.symbol, request.exchange, request.period, request.bar_unit,
                                        request.start, request.end, budget}};
}

// Only the count that the replay kind uses is checked: trades_per_bar for trades, period for time
// bars. An empty range with start equal to end passes.
bool usable(const BarReplayRequest& request) {
  if (request.symbol.empty() || request.exchange.empty() || request.bar_budget > 10'000)
    return false;
  if (request.replay_kind == ReplayKind::Trades ? request.trades_per_bar < 1 : request.period < 1)
    return false;
  return request.start >= 0 && request.start <= request.end;
}

std::uint8_t marker_of(ReplayKind kind) {
  return static_cast<std::uint8_t>(kind);
}

}  // namespace

std::string history_adapter_failure_text(RithmicHistoryAdapterError error) {
  std::string text(HISTORY_ADAPTER_FAILURE_PREFIX);
  text += history_error_text(error);
  return text;
}

foundation::Result<RithmicHistoryAdapter, E> RithmicHistoryAdapter::create(
    LoggedInSession session, foundation::Duration response_timeout, std::uint64_t unrelated_frame_budget) {
  if (response_timeout <= foundation::Duration::zero() || response_timeout > MAX_HISTORY_RESPONSE_TIMEOUT ||
      unrelated_frame_budget > MAX_UNRELATED_FRAME_BUDGET) {
    // The session was handed over by value, so a refused configuration also ends its connection.
    session.connection.websocket().socket()->shutdown_both();
    return fail(E::InvalidConfiguration);
  }
  return RithmicHistoryAdapter(std::move(session), response_timeout, unrelated_frame_budget);
}

foundation::Result<ReplayedBars, E> RithmicHistoryAdapter::fetch(BarReplayRequest request) {
  if (request.bar_budget > MAX_REPLAY_REQUEST_BUDGET)
    return fail(E::InvalidRequest);
  // A replay that ended without its completion leaves the marker set, and later fetches stop here
  // without sending.
  if (session_.request_marker != REQUEST_MARKER_HISTORY_IDLE)
    return fail(E::Transport);
  session_.connection.set_deadline(after_now(session_.settings.request_timeout));
  if (auto sent = send_request(session_.connection, replay_request(request)); !sent)
    return fail(E::Transport);
  session_.request_marker = marker_of(request.replay_kind);
  // After the send on purpose: such a request has gone out, and the session
  // stays marked busy with it.
  if (!usable(request))
    return fail(E::InvalidRequest);

  BarCollector collector(std::move(request));
  // One deadline covers the whole reply; arriving messages do not extend it.
  const net::MonotonicTime deadline = after_now(response_timeout_);
  std::uint64_t unrelated = 0;
  for (;;) {
    auto received = receive_message(session_, deadline);
    if (!received)
      return fail(E::Transport);
    InboundMessage& message = *received;
    const InboundForm form = inbound_form(message);
    if (form == InboundForm::Bar) {
      BarMessage& bar = std::get<BarMessage>(message);
      // The marker is released before the collector judges the message, so a completion it refuses
      // still frees the session. A time completion during a trades replay leaves the marker alone.
      if (const auto* end = std::get_if<BarMessage::ReplayCompleted>(&bar.value)) {
        const ReplayKind kind = end->bar_kind == BarKind::Time ? ReplayKind::Time : ReplayKind::Trades;
        if (marker_of(kind) == session_.request_marker)
          session_.request_marker = REQUEST_MARKER_HISTORY_IDLE;
      }
      auto outcome = collector.accept(std::move(bar));
      if (std::holds_alternative<BarCollector::Consumed>(outcome))
        continue;
      if (auto* done = std::get_if<ReplayedBars>(&outcome))
        return std::move(*done);
      return fail(E::MalformedHistory);
    }
    if (form == InboundForm::Control) {
      const auto& control = std::get<ControlResponse>(message);
      if (std::holds_alternative<ControlResponse::Reject>(control.value) ||
          std::holds_alternative<ControlResponse::ForcedLogout>(control.value))
        return fail(E::Transport);
    }
    // Control messages other than a reject or forced logout count here too. With a budget of 2 the
    // third unrelated message fails the fetch; with 0 the first does.
    if (unrelated != UINT64_MAX)
      ++unrelated;
    if (unrelated > unrelated_frame_budget_)
      return fail(E::Transport);
  }
}

}  // namespace torvelane::rithmic_protocol
