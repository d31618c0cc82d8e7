/*
 * Turns market selections into Rithmic subscriptions, copying the instrument's details and streams
 * and narrowing its two scales to one byte. The list conversion is all or nothing: one scale that
 * does not fit discards the subscriptions already built.
 */
#include "market_runtime/rithmic_subscription.hpp"

#include <algorithm>

namespace torvelane::market_runtime {

namespace {

constexpr std::uint32_t BYTE_MAX = 255;

}  // namespace

// Sets failed on refusal but does not clear it, so the caller must start it at false.
std::optional<RithmicMarketSubscription> RithmicMarketSubscription::from_selection(
    const MarketSelection& selection, bool& failed) {
  const market_engine::ProviderInstrument& instrument = selection.instrument;
  // Must come before the casts below, which would wrap silently: a scale of 256 would become 0.
  if (instrument.price_scale > BYTE_MAX || instrument.quantity_scale > BYTE_MAX) {
    failed = true;
    return std::nullopt;
  }
  RithmicMarketSubscription out;
  out.price_increment = instrument.price_increment;
  out.instrument_id = instrument.instrument_id;
  out.provider_symbol = instrument.provider_symbol;
  out.display_symbol = instrument.display_symbol;
  out.venue_id = instrument.venue_id;
  out.price_scale = static_cast<std::uint8_t>(instrument.price_scale);
  out.quantity_scale = static_cast<std::uint8_t>(instrument.quantity_scale);
  out.entitlement_id = instrument.entitlement_id;
  std::copy(std::begin(selection.streams), std::end(selection.streams), std::begin(out.streams));
  return out;
}

std::optional<std::vector<RithmicMarketSubscription>> rithmic_market_subscriptions(
    const std::vector<MarketSelection>& selections) {
  std::vector<RithmicMarketSubscription> out;
  out.reserve(selections.size());
  bool failed = false;
  for (const MarketSelection& selection : selections) {
    auto subscription = RithmicMarketSubscription::from_selection(selection, failed);
    if (failed)
      return std::nullopt;
    // The optional holds a value here, since from_selection returns nullopt only together with
    // failed set.
    out.push_back(std::move(*subscription));
  }
  return out;
}

}  // namespace torvelane::market_runtime
