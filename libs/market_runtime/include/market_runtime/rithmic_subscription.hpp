// RithmicMarketSubscription, what the Rithmic runtime subscribes for one
// wanted instrument, and its conversion from an entry of the Rithmic live
// subscription state. Pure; runs on the Rithmic runtime's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "market_runtime/provider_messages.hpp"

namespace torvelane::market_runtime {

struct RithmicMarketSubscription {
  std::optional<std::int64_t> price_increment;
  std::string instrument_id;
  std::string provider_symbol;
  std::string display_symbol;
  std::string venue_id;
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;
  std::string entitlement_id;
  // The stream flags of the selection, as the realtime services set them.
  std::uint8_t streams[3] = {0, 0, 0};

  friend bool operator==(const RithmicMarketSubscription&, const RithmicMarketSubscription&) = default;

  // The selection's subscription; nothing, with `failed` set, when a scale
  // does not fit a byte. A list with one such entry yields no subscriptions.
  static std::optional<RithmicMarketSubscription> from_selection(const MarketSelection& selection,
                                                                 bool& failed);
};

// The whole wanted list, or nothing when any entry cannot be converted.
std::optional<std::vector<RithmicMarketSubscription>> rithmic_market_subscriptions(
    const std::vector<MarketSelection>& selections);

}  // namespace torvelane::market_runtime
