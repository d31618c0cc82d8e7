/*
 * Decides whether bars, series definitions and bar definitions are acceptable, without storing
 * anything or changing its input. Each validator runs its checks in a fixed order and returns the
 * first failure, so a value with several faults reports only the earliest one. A series definition
 * passes through the shared identity check first and the cadence rule last.
 */
#include <algorithm>
#include <array>

#include "market_engine/canonical_bar.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::market_engine {
namespace {

using foundation::fail;
using Kind = MarketDataValidationError::Kind;

constexpr std::array<std::uint32_t, 11> kAcceptedSeconds = {60,   180,   300,   900,   1800, 3600,
                                                            7200, 14400, 28800, 43200, 86400};

}  // namespace

ValidationResult validate_canonical_bar(const CanonicalBar& bar) noexcept {
  if (bar.source_sequence == 0)
    return fail(Kind::ZeroSourceSequence);
  // The open time must equal the exchange timestamp reduced to whole seconds, so 5,999,999,999 ns
  // belongs to open time 5 and to no other.
  if (floor_div(bar.exchange_timestamp, NANOS_PER_SECOND) != bar.open_time)
    return fail(MarketDataValidationError::invalid_timestamp("bar_exchange_timestamp"));
  // Open 10 and close 12 need a high of at least 12 and a low of at most 10. Together the two
  // tests also guarantee low <= high, and a flat bar with four equal prices passes.
  if (bar.high < std::max(bar.open, bar.close) || bar.low > std::min(bar.open, bar.close))
    return fail(MarketDataValidationError::invalid_ohlc(bar.source_sequence));
  if (bar.volume < 0)
    return fail(MarketDataValidationError::negative_volume(bar.source_sequence));
  return {};
}

bool is_accepted_cadence(BarCadence cadence) noexcept {
  switch (cadence.kind) {
    case BarCadenceKind::Trades:
      return cadence.count != 0;
    case BarCadenceKind::Seconds:
      // Only listed lengths pass: 180 seconds is accepted, 120 is not.
      return std::find(kAcceptedSeconds.begin(), kAcceptedSeconds.end(), cadence.count) !=
             kAcceptedSeconds.end();
    case BarCadenceKind::SessionDays:
      return cadence.count == 1 || cadence.count == 3;
    case BarCadenceKind::CalendarWeeks:
    case BarCadenceKind::CalendarMonths:
      return cadence.count == 1;
  }
  // A kind value outside the enumeration (the kind travels as 32 bits).
  return false;
}

ValidationResult validate_series_definition(const SeriesDefinition& definition) noexcept {
  if (auto checked =
          check_feed_identity(definition.provider_id, definition.instrument_id, definition.entitlement_id);
      !checked)
    return checked;
  if (definition.revision == 0)
    return fail(Kind::InvalidRevision);
  if (!is_accepted_cadence(definition.cadence))
    return fail(Kind::InvalidPeriod);
  return {};
}

ValidationResult validate_bar_definition(const BarDefinition& definition) noexcept {
  if (is_blank(definition.id))
    return fail(Kind::EmptyBarDefinitionId);
  if (definition.version == 0)
    return fail(Kind::ZeroBarDefinitionVersion);
  // This tests whether the optionals are present, not their values: a trade count that is present
  // but 0 gets past here and is refused below as InvalidBarCadence.
  if (definition.interval_seconds == 0 && !definition.trade_count && !definition.calendar_months)
    return fail(Kind::ZeroBarInterval);
  // At least one form is present by now, so a sum other than 1 means a mix: 60 seconds plus a
  // trade count gives 2.
  const int forms = (definition.interval_seconds != 0 ? 1 : 0) + (definition.trade_count ? 1 : 0) +
                    (definition.calendar_months ? 1 : 0);
  if (forms != 1)
    return fail(Kind::InvalidBarCadence);
  if (definition.trade_count && *definition.trade_count == 0)
    return fail(Kind::InvalidBarCadence);
  if (definition.calendar_months && *definition.calendar_months == 0)
    return fail(Kind::InvalidBarCadence);
  return {};
}

}  // namespace torvelane::market_engine
