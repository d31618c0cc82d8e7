// PriceAlert, one alert as a consumer hands it to the engine, and the
// fired-alert record the engine queues when a trade crosses it. Pure values;
// the store and the evaluation of trades live with the coordinator.
#pragma once

#include <cstdint>
#include <string>

#include "market_engine/instrument.hpp"
#include "market_engine/publication.hpp"

namespace torvelane::market_runtime {

enum class PriceAlertFrequency : std::uint8_t { OnlyOnce = 0, EveryTime = 1 };

enum class PriceAlertCondition : std::uint32_t {
  Crossing = 0,
  CrossingUp = 1,
  CrossingDown = 2,
  GreaterThan = 3,
  LessThan = 4,
};

struct PriceAlert {
  market_engine::ProviderInstrument instrument;
  // 1 to 128 bytes, unique among the consumer's alerts.
  std::string identity;
  // Mantissa at the instrument's price scale.
  std::int64_t price = 0;
  PriceAlertFrequency frequency = PriceAlertFrequency::OnlyOnce;
  PriceAlertCondition condition = PriceAlertCondition::Crossing;
  // 1 while the alert is armed.
  std::uint8_t active = 1;

  friend bool operator==(const PriceAlert&, const PriceAlert&) = default;
};

struct FiredPriceAlert {
  market_engine::ProviderInstrument instrument;
  std::string identity;
  market_engine::ConsumerId consumer = 0;
  std::int64_t alert_price = 0;
  std::int64_t trade_price = 0;
  // Exchange time in nanoseconds when present, else the received time.
  std::int64_t trade_time = 0;
  PriceAlertFrequency frequency = PriceAlertFrequency::OnlyOnce;
  PriceAlertCondition condition = PriceAlertCondition::Crossing;
  // The active byte after firing.
  std::uint8_t active = 0;

  friend bool operator==(const FiredPriceAlert&, const FiredPriceAlert&) = default;
};

}  // namespace torvelane::market_runtime
