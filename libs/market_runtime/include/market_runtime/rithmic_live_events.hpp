// The Rithmic live runtime's reading of its provider session's callback
// queue: one event taken and checked against the session (owner thread,
// state, generation), applied to the session, and either handed on, turned
// into a reconnect schedule or a failure without retry, or refused; and the
// Rithmic live event the engine receives for an event handed on.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "market_runtime/provider_messages.hpp"
#include "rithmic_protocol/provider_session.hpp"

namespace torvelane::market_runtime {

struct PollNothing {};
struct PollEvent {
  rithmic_protocol::PoppedCallback popped;
};
struct PollRetry {
  rithmic_protocol::ScheduledRetry retry;
};
struct PollNoRetry {
  std::uint64_t generation = 0;
  rithmic_protocol::RithmicFailureClass failure_class = rithmic_protocol::RithmicFailureClass::Transport;
};
using PollResult =
    std::variant<PollNothing, PollEvent, PollRetry, PollNoRetry, rithmic_protocol::ProviderCallbackError>;

// `sink` must be the session's own queue.
PollResult poll_session_events(rithmic_protocol::RithmicProviderSession& session,
                               const rithmic_protocol::CallbackSink& sink,
                               rithmic_protocol::ReconnectState& reconnect,
                               foundation::MonotonicClock::time_point now);

// Kinds 1 to 5 and 8 (a trade marked as the subscription's snapshot) for
// what the engine is told of; nothing for the events it is not (depth
// levels, session progress). Market records carry
// `session_generation` as their revision.
std::optional<RithmicLiveEvent> live_event_of(rithmic_protocol::PoppedCallback&& popped,
                                              std::uint64_t session_generation);

}  // namespace torvelane::market_runtime
