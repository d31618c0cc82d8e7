// The coordinator's price-alert index: the stored alerts of every consumer,
// grouped by instrument, and the last price seen per alerted instrument.
// PriceAlerts keeps the two maps consistent (a key exists only while it has
// alerts) and answers which providers and instruments active alerts need.
// Coordinator thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/instrument.hpp"
#include "market_engine/publication.hpp"
#include "market_runtime/price_alert.hpp"

namespace torvelane::market_runtime {

// Compared text by text as byte strings, then by the scale.
struct PriceAlertKey {
  std::string provider;
  std::string instrument_id;
  std::string entitlement_id;
  std::uint32_t price_scale = 0;

  friend auto operator<=>(const PriceAlertKey&, const PriceAlertKey&) = default;
  friend bool operator==(const PriceAlertKey&, const PriceAlertKey&) = default;
};

struct StoredPriceAlert {
  PriceAlert alert;
  market_engine::ConsumerId consumer = 0;
  // Whether last_price holds a trade price seen for this alert.
  bool has_observation = false;
  std::int64_t last_price = 0;

  bool is_active() const noexcept { return alert.active != 0; }
};

struct PriceAlertLastPrice {
  std::int64_t price = 0;
  std::uint64_t session_generation = 0;
  std::uint64_t sequence = 0;
};

// Transparent, so a trade's feed finds its keys without building a key.
using PriceAlertIndex = std::map<PriceAlertKey, std::vector<StoredPriceAlert>, std::less<>>;
using PriceAlertLastPrices = std::map<PriceAlertKey, PriceAlertLastPrice>;

PriceAlertKey price_alert_key(const market_engine::ProviderInstrument& instrument);

inline constexpr std::size_t PRICE_ALERTS_PER_CONSUMER_MAX = 32;
inline constexpr std::size_t PRICE_ALERT_IDENTITY_BYTES_MAX = 128;
inline constexpr std::uint32_t PRICE_ALERT_SCALE_MAX = 18;
inline constexpr std::size_t PRICE_ALERTS_MAX = 4096;
inline constexpr std::size_t PRICE_ALERT_INSTRUMENTS_MAX = 64;
inline constexpr std::string_view PRICE_ALERT_IDENTITY_INVALID = "price alert identity is invalid";
inline constexpr std::string_view PRICE_ALERT_IDENTITIES_NOT_UNIQUE =
    "price alert identities must be unique per consumer";
inline constexpr std::string_view PRICE_ALERT_SCALE_TOO_LARGE =
    "price alert scale exceeds fixed-point capacity";
inline constexpr std::string_view PRICE_ALERT_CAPACITY_EXHAUSTED = "price alert capacity is exhausted";
inline constexpr std::string_view PRICE_ALERT_INSTRUMENT_CAPACITY_EXHAUSTED =
    "price alert instrument capacity is exhausted";

struct PriceAlerts {
  // Replaces every alert of the consumer by `alerts`, in order, when the list
  // fits the limits; otherwise fails with the broken limit's text and changes
  // nothing. An alert keeps the observation of the replaced alert with its
  // identity and instrument, else starts from its instrument's last trade.
  static foundation::Result<void, std::string> replace(PriceAlertIndex& index,
                                                       PriceAlertLastPrices& last_prices,
                                                       market_engine::ConsumerId consumer,
                                                       std::vector<PriceAlert> alerts);

  // The provider's session ended: its last trades go and its alerts forget
  // their observations; the alerts themselves stay.
  static void reset_provider(PriceAlertIndex& index, PriceAlertLastPrices& last_prices,
                             std::string_view provider);

  // Drops every alert the consumer owns, and the keys left without alerts,
  // then prunes the last prices.
  static void remove_consumer(PriceAlertIndex& index, PriceAlertLastPrices& last_prices,
                              market_engine::ConsumerId consumer);
  // Forgets the last prices of instruments that no longer have alerts.
  static void rebuild_index(const PriceAlertIndex& index, PriceAlertLastPrices& last_prices);
  static bool has_active_alert(const PriceAlertIndex& index, std::string_view provider) noexcept;
  // Per key of `provider` with an active alert, in key order, the instrument
  // of its first active alert.
  static std::vector<market_engine::ProviderInstrument> active_alert_instruments(const PriceAlertIndex& index,
                                                                                 std::string_view provider);
};

}  // namespace torvelane::market_runtime
