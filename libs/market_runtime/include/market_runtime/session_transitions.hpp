// The realtime side of a provider session's state changes: a Hyperliquid
// session that streams again, and a Rithmic or Hyperliquid session that was
// interrupted. Each brings the registry state, the consumers' provider
// states, the provider's live series and its runtime order books into line,
// and acts only for the provider's current session. Coordinator thread only.
#pragma once

#include <cstdint>
#include <string>

#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {

// The registry state codes of a streaming and an interrupted session.
inline constexpr std::uint8_t SESSION_STATE_CONNECTING = 1;
inline constexpr std::uint8_t SESSION_STATE_STREAMING = 2;
inline constexpr std::uint8_t SESSION_STATE_INTERRUPTED = 3;
inline constexpr std::uint8_t SESSION_STATE_FAILED = 4;

// Whether `generation` is the provider's current session: non-zero, the
// provider registered with a session of exactly that generation.
bool is_current_session(const EngineCoordinator& coordinator, std::string_view provider,
                        std::uint64_t generation);

// Marks the session streaming, tells the consumers, and makes the provider's
// live series of that generation live: covered ones are announced live, the
// others have their covering history requested unless it is in flight.
void rithmic_session_streaming(EngineCoordinator& coordinator, std::uint64_t generation);
void hyperliquid_session_streaming(EngineCoordinator& coordinator, std::uint64_t generation);

// The session was interrupted with `status_text` for the consumers: the next
// trade only re-arms the provider's alerts, the session is marked
// interrupted, every live series of the provider (of any generation) stops
// publishing until the session streams again, and its order books are reset
// and sent again. The Rithmic subscription lists are left as they are.
void rithmic_session_interrupted(EngineCoordinator& coordinator, std::uint64_t generation,
                                 const std::string& status_text);
// The same for Hyperliquid; active alerts also have the subscriptions sent
// again.
void hyperliquid_session_interrupted(EngineCoordinator& coordinator, std::uint64_t generation,
                                     const std::string& status_text);

}  // namespace torvelane::market_runtime
