// The handlers of the client and service commands, for the coordinator
// services to call: dispatch_client_command takes the consumer, selection,
// demand, instrument and alert commands (kinds 6 to 16), dispatch_service_command
// the provider state query, attach, detach and pull (kinds 3, 4, 5 and 17).
// Every command is answered exactly once on its own reply channel; a command
// whose ownership check fails is answered with the failure and changes nothing.
#pragma once

#include <string_view>

#include "market_runtime/engine_command.hpp"

namespace torvelane::market_runtime {

class EngineCoordinator;

inline constexpr std::string_view WRONG_DISPATCHER = "command was routed to the wrong dispatcher";
inline constexpr std::string_view CONSUMER_NOT_OWNED = "consumer is not owned by the attached client";
inline constexpr std::string_view CLIENT_MUST_ATTACH = "client must attach before registering consumers";
inline constexpr std::string_view NO_SELECTED_SERIES = "market consumer has no selected series";
inline constexpr std::string_view CLIENT_ALREADY_ATTACHED = "client identity is already attached";
inline constexpr std::string_view CLIENT_NOT_ATTACHED = "market client is not attached";
inline constexpr std::string_view CONSUMER_NOT_OWNED_BY_CLIENT = "market consumer is not owned by client";
// The most events one pull returns, and the most credit a consumer holds.
inline constexpr std::uint64_t PULL_EVENTS_MAX = 256;

// Everything the coordinator keeps for a consumer outside the engine
// registry: its outbox with the undelivered events, its owner, its pending
// instrument requests, its price alerts and its places in the history waiter
// lists.
void forget_consumer(EngineCoordinator& coordinator, market_engine::ConsumerId consumer);

void dispatch_client_command(EngineCoordinator& coordinator, EngineCommand command);
void dispatch_service_command(EngineCoordinator& coordinator, EngineCommand command);

}  // namespace torvelane::market_runtime
