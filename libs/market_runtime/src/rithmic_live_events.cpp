/*
 * Polls the callback queue of a Rithmic session and turns what it accepts into events for the
 * engine. Polling pops one callback, checks it against the session's thread, state and generation,
 * lets the session record it, and answers with an event, a retry, a final failure or an error.
 * Conversion is a second step for callbacks that came back as events. It stamps them with the
 * runtime's own session generation, a different counter from the provider generation checked while
 * polling.
 */
#include "market_runtime/rithmic_live_events.hpp"

#include <utility>

namespace torvelane::market_runtime {

namespace {

namespace rp = rithmic_protocol;
using rp::SessionState;
using Kind = RithmicLiveEventKind;

rp::ProviderCallbackError callback_error(rp::ProviderCallbackErrorKind kind) {
  return rp::ProviderCallbackError::of(kind);
}

}  // namespace

PollResult poll_session_events(rp::RithmicProviderSession& session, const rp::CallbackSink& sink,
                               rp::ReconnectState& reconnect, foundation::MonotonicClock::time_point now) {
  // The thread and sink checks come before the pop, so a call refused by either leaves the queue
  // untouched.
  if (!session.owned_by_caller())
    return rp::ProviderCallbackError::of(
        rp::ProviderSessionError::of(rp::ProviderSessionErrorKind::WorkerThreadMismatch));
  if (&sink != session.sink().get())
    return callback_error(rp::ProviderCallbackErrorKind::SourceMismatch);
  // From here on the callback is consumed: one refused by a later check is gone and is not polled
  // again.
  auto popped = session.sink()->pop_callback_event();
  if (!popped)
    return PollNothing{};
  if (session.state() != SessionState::Connecting && session.state() != SessionState::Streaming)
    return callback_error(rp::ProviderCallbackErrorKind::NotStreaming);
  // A callback left from generation 4 is refused once the session is at 5, so old data cannot
  // change the new connection's state.
  if (popped->generation != session.generation())
    return callback_error(rp::ProviderCallbackErrorKind::StaleGeneration);
  const std::uint64_t generation = popped->generation;
  auto& value = popped->event.value;
  if (std::holds_alternative<rp::InstrumentsDiscovered>(value)) {
    if (auto done = session.on_instruments_discovered(generation); !done)
      return rp::ProviderCallbackError::of(done.error());
    // Discovery proves the connection works, so the retry count and deadline start afresh for the
    // next failure. This happens only after the session has accepted the callback.
    reconnect.attempt = 0;
    reconnect.deadline.reset();
    return PollEvent{std::move(*popped)};
  }
  if (const auto* market = std::get_if<rp::MarketDataCallback>(&value)) {
    if (session.state() != SessionState::Streaming)
      return callback_error(rp::ProviderCallbackErrorKind::NotStreaming);
    const auto provider_time =
        std::visit([](const auto& event) { return event.metadata.provider_unix_nanos; }, market->event);
    if (auto done = session.on_market_data(generation, market->event.index(), provider_time); !done)
      return rp::ProviderCallbackError::of(done.error());
    return PollEvent{std::move(*popped)};
  }
  if (std::holds_alternative<rp::HeartbeatCallback>(value)) {
    if (session.state() != SessionState::Streaming)
      return callback_error(rp::ProviderCallbackErrorKind::NotStreaming);
    if (auto done = session.on_heartbeat(generation); !done)
      return rp::ProviderCallbackError::of(done.error());
    return PollEvent{std::move(*popped)};
  }
  if (const auto* invalidated = std::get_if<rp::Invalidated>(&value)) {
    // A zero in the payload's own generation passes through as a plain event: the session is not
    // invalidated and no retry is scheduled.
    if (invalidated->generation == 0)
      return PollEvent{std::move(*popped)};
    const rp::RithmicFailureClass failure_class = invalidated->failure_class;
    const bool overflow = failure_class == rp::RithmicFailureClass::QueueOverflow;
    // An overflow is recorded with the queue as its cause and no failure class; the retry decision
    // below still receives the class in both cases.
    auto marked = overflow
                      ? session.on_invalidated(generation, rp::InvalidationCause::ByQueue, std::nullopt)
                      : session.on_invalidated(generation, rp::InvalidationCause::ByFailure, failure_class);
    if (!marked)
      return rp::ProviderCallbackError::of(marked.error());
    if (popped->terminal == rp::TerminalFlag::Absent)
      return callback_error(rp::ProviderCallbackErrorKind::MissingRetryClassification);
    const bool terminal = popped->terminal == rp::TerminalFlag::Terminal;
    // An empty result means no further attempt, which the caller treats as the end of the session.
    if (auto retry = session.schedule_retry(reconnect, generation, failure_class, terminal, now))
      return PollRetry{*retry};
    return PollNoRetry{generation, failure_class};
  }
  return PollEvent{std::move(*popped)};
}

// Moves the payload out of the callback, so a caller must read what it needs from it first.
// Callbacks with no engine counterpart, such as an invalidation, give no value.
std::optional<RithmicLiveEvent> live_event_of(rp::PoppedCallback&& popped, std::uint64_t session_generation) {
  auto& value = popped.event.value;
  const auto event = [session_generation](Kind kind, LivePayload payload = {}) {
    return RithmicLiveEvent{kind, NO_FAILURE_CLASS, session_generation, std::move(payload)};
  };
  if (std::holds_alternative<rp::InstrumentsDiscovered>(value))
    return event(Kind::SessionStreaming);
  if (auto* heartbeat = std::get_if<rp::HeartbeatCallback>(&value))
    return event(Kind::Heartbeat, LivePayload{heartbeat->latency_nanos});
  auto* market = std::get_if<rp::MarketDataCallback>(&value);
  if (market == nullptr)
    return std::nullopt;
  if (auto* trade = std::get_if<market_engine::CanonicalTrade>(&market->event)) {
    // The metadata revision is overwritten so that payload and event carry the same generation.
    trade->metadata.revision = session_generation;
    return event(market->snapshot ? Kind::SnapshotTrade : Kind::Trade, LivePayload{std::move(*trade)});
  }
  if (auto* quote = std::get_if<market_engine::TopOfBookQuote>(&market->event)) {
    quote->metadata.revision = session_generation;
    return event(Kind::Quote, LivePayload{std::move(*quote)});
  }
  if (auto* depth = std::get_if<market_engine::DepthUpdate>(&market->event)) {
    depth->metadata.revision = session_generation;
    return event(Kind::Depth, LivePayload{std::move(*depth)});
  }
  return std::nullopt;
}

}  // namespace torvelane::market_runtime
