// What the coordinator does with each provider event the intake hands on:
// the Rithmic and Hyperliquid live events (session lifecycle into registry
// states and consumer texts, covering history reloaded when a new session
// replaces an old one, trades, candles, quotes and depth into the live series,
// order books and price alerts, and whether a lost session is brought back),
// and the catalogue replies of both providers. Coordinator thread only;
// nothing fails towards the caller: an event that does not belong to the
// current session or cannot be applied is dropped or recovered from here.
#pragma once

#include <cstdint>
#include <string_view>

#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/provider_messages.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view RITHMIC_SESSION_CHANGED =
    "Rithmic live session changed; covering history is reloading";
inline constexpr std::string_view RITHMIC_IDENTITY_RECOVERY =
    "Rithmic live session identity requires recovery";
inline constexpr std::string_view RITHMIC_AGGREGATION_REQUIRES_HISTORY =
    "Rithmic instrument aggregation requires covering history";
inline constexpr std::string_view RITHMIC_IDLE_STOP_OVERLAP =
    "Rithmic realtime restarted after idle-stop overlap";
inline constexpr std::string_view RITHMIC_SESSION_RECOVERING = "Rithmic live session is recovering";
inline constexpr std::string_view HYPERLIQUID_SESSION_CHANGED =
    "Hyperliquid live session changed; covering history is reloading";
inline constexpr std::string_view HYPERLIQUID_CANDLE_REQUIRES_HISTORY =
    "Hyperliquid candle replacement requires covering history";
inline constexpr std::string_view HYPERLIQUID_IDENTITY_RECOVERY =
    "Hyperliquid live session identity requires recovery";
inline constexpr std::string_view HYPERLIQUID_SESSION_RECOVERING = "Hyperliquid live session is recovering";
// Why a Hyperliquid connection attempt failed, for the consumers.
inline constexpr std::string_view HYPERLIQUID_HOST_UNRESOLVED = "Hyperliquid host could not be resolved";
inline constexpr std::string_view HYPERLIQUID_CONNECTION_REFUSED =
    "Hyperliquid connection was refused or timed out";
inline constexpr std::string_view HYPERLIQUID_HANDSHAKE_FAILED =
    "Hyperliquid server did not complete the connection";
inline constexpr std::string_view HYPERLIQUID_CONNECTION_FAILED = "Hyperliquid connection failed";
inline constexpr std::string_view HYPERLIQUID_IDLE_STOP_OVERLAP =
    "Hyperliquid realtime restarted after idle-stop overlap";
inline constexpr std::string_view HYPERLIQUID_CATALOG_REFRESH_DEGRADED =
    "Torvelane engine Hyperliquid catalog refresh degraded: ";

// The consumers' text for a Rithmic session failure class; NO_FAILURE_CLASS,
// and any value the runtime does not assign, is RITHMIC_SESSION_RECOVERING.
std::string_view rithmic_failure_text(std::uint8_t failure_class) noexcept;
// Whether a session lost with the class is brought back at once while
// anything needs the provider: no class, transport, heartbeat timeout,
// stalled stream, lost sequence and callback overflow.
bool rithmic_failure_recoverable(std::uint8_t failure_class) noexcept;

void handle_rithmic_live_event(EngineCoordinator& coordinator, RithmicLiveEvent event);
void handle_hyperliquid_live_event(EngineCoordinator& coordinator, HyperliquidLiveEvent event);
// `provider` is the key of the catalogue source the reply came from.
void handle_catalogue_reply(EngineCoordinator& coordinator, std::string_view provider, CatalogueReply reply);

}  // namespace torvelane::market_runtime
