// RuntimeFailureSlot, a provider's shared runtime status: the runtime threads
// write why they stopped on their own, the coordinator reads it for the
// provider state report. Also the small engine error texts shared by the
// provider code and the realtime services.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "market_engine/market_engine_error.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view RITHMIC_PROVIDER_STOPPED_UNEXPECTEDLY =
    "Rithmic provider runtime stopped unexpectedly";
inline constexpr std::string_view HYPERLIQUID_CATALOG_STOPPED_UNEXPECTEDLY =
    "Hyperliquid catalog runtime stopped unexpectedly";
inline constexpr std::string_view HYPERLIQUID_PROVIDER_STOPPED_UNEXPECTEDLY =
    "Hyperliquid provider runtime stopped unexpectedly";

class RuntimeFailureSlot {
 public:
  // Replaces any earlier text; the last write wins and nothing clears it.
  void set(std::string_view text);
  // Changes the runtime generation and the reconnecting mark together.
  void set_reconnecting(std::uint64_t generation, bool reconnecting);
  // The failure text when present, otherwise "provider runtime generation
  // {generation} is reconnecting" while reconnecting, otherwise nothing.
  std::optional<std::string> status_text() const;

  // Read without the slot's lock.
  std::uint64_t counter() const { return counter_.load(std::memory_order_relaxed); }
  void set_counter(std::uint64_t value) { counter_.store(value, std::memory_order_relaxed); }

 private:
  // A std::mutex cannot be left poisoned by a failed holder: a thread that
  // unwinds releases it, and the fields stay as they were.
  mutable std::mutex mutex_;
  std::optional<std::string> failure_text_;
  std::uint64_t runtime_generation_ = 0;
  bool reconnecting_ = false;
  std::atomic<std::uint64_t> counter_{0};
};

using SharedRuntimeStatus = std::shared_ptr<RuntimeFailureSlot>;

// "provider instrument selection conflicts".
std::string provider_instrument_selection_conflicts();
// "Hyperliquid live sequence overflowed".
std::string hyperliquid_live_sequence_overflow_error();
// The registry error's display text.
std::string engine_error_text(market_engine::MarketEngineError error);

// Drops every pending entry of a Rithmic session's callback event queue, then
// of its secondary queue, forwarding nothing; used when a network or power
// change makes what was queued meaningless.
template <typename Session>
void discard_session_events(Session& session) {
  while (session.pop_callback_event()) {
  }
  while (session.pop_secondary_event()) {
  }
}

}  // namespace torvelane::market_runtime
