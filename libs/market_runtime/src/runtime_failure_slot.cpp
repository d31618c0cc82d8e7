/*
 * Keeps a failure text and the reconnect state behind one mutex and turns them into a single
 * status text, where a failure outranks a reconnect; the free functions give error texts.
 */
#include "market_runtime/runtime_failure_slot.hpp"

#include <utility>

namespace torvelane::market_runtime {

void RuntimeFailureSlot::set(std::string_view text) {
  // Copied before the lock so that the lock covers only the exchange.
  std::optional<std::string> replacement(std::in_place, text);
  {
    std::lock_guard lock(mutex_);
    // The old text moves into replacement, which outlives the lock, so it is freed after the mutex
    // is released.
    failure_text_.swap(replacement);
  }
}

// Both values change under one lock, so status_text cannot pair a new flag with an old generation.
void RuntimeFailureSlot::set_reconnecting(std::uint64_t generation, bool reconnecting) {
  std::lock_guard lock(mutex_);
  runtime_generation_ = generation;
  reconnecting_ = reconnecting;
}

std::optional<std::string> RuntimeFailureSlot::status_text() const {
  std::lock_guard lock(mutex_);
  if (failure_text_)
    return *failure_text_;
  if (reconnecting_)
    return "provider runtime generation " + std::to_string(runtime_generation_) + " is reconnecting";
  return std::nullopt;
}

std::string provider_instrument_selection_conflicts() {
  return "provider instrument selection conflicts";
}

std::string hyperliquid_live_sequence_overflow_error() {
  return "Hyperliquid live sequence overflowed";
}

std::string engine_error_text(market_engine::MarketEngineError error) {
  return error.display();
}

}  // namespace torvelane::market_runtime
