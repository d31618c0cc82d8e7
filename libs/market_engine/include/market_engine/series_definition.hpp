// The identities of bar series: BarCadence and SeriesDefinition (the engine's
// key of one series, ordered field by field) and BarDefinition (the bar
// definition a chart publication names), with their validators. Pure values;
// the validators allocate nothing and may run on any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "market_engine/market_event.hpp"

namespace torvelane::market_engine {

enum class BarCadenceKind : std::uint32_t {
  // Bars of a fixed number of trades.
  Trades = 0,
  // Bars of a fixed number of seconds.
  Seconds = 1,
  SessionDays = 2,
  CalendarWeeks = 3,
  CalendarMonths = 4,
};

struct BarCadence {
  BarCadenceKind kind = BarCadenceKind::Seconds;
  std::uint32_t count = 0;

  friend auto operator<=>(const BarCadence&, const BarCadence&) = default;
};

// Whether a series definition accepts `cadence`: any non-zero trade count;
// 60, 180, 300, 900, 1800, 3600, 7200, 14400, 28800, 43200 or 86400 seconds;
// 1 or 3 session days; one calendar week; one calendar month.
bool is_accepted_cadence(BarCadence cadence) noexcept;

// Ordered by the three texts byte-wise, then cadence kind and count, then revision.
struct SeriesDefinition {
  std::string provider_id;
  std::string instrument_id;
  std::string entitlement_id;
  BarCadence cadence;
  // Non-zero.
  std::uint32_t revision = 0;

  friend auto operator<=>(const SeriesDefinition&, const SeriesDefinition&) = default;
  friend bool operator==(const SeriesDefinition&, const SeriesDefinition&) = default;
};

ValidationResult validate_series_definition(const SeriesDefinition& definition) noexcept;

// One series' definition held once and shared by what names the series often
// (every live bar update to every consumer), so that naming it copies no text.
using SharedSeriesDefinition = std::shared_ptr<const SeriesDefinition>;

// Exactly one cadence form is in use: a non-zero interval_seconds, a present
// trade_count or a present calendar_months; a present count is non-zero.
struct BarDefinition {
  std::string id;
  std::uint32_t version = 0;
  std::uint32_t interval_seconds = 0;
  std::optional<std::uint32_t> trade_count;
  std::optional<std::uint32_t> calendar_months;

  friend bool operator==(const BarDefinition&, const BarDefinition&) = default;
};

ValidationResult validate_bar_definition(const BarDefinition& definition) noexcept;

}  // namespace torvelane::market_engine
