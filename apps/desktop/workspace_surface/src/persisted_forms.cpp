/*
 * Turns live view and market data into the forms that get persisted, dropping a viewport or price
 * increment that the stored type can't represent.
 */
#include "workspace_surface/persisted_forms.hpp"

#include <cmath>

namespace torvelane::workspace_surface {

namespace {

// 2^63 as a double: the first value past the signed 64-bit range.
constexpr double INT64_END = 9223372036854775808.0;

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> viewport_nanos(double start_seconds,
                                                                    double end_seconds) noexcept {
  // Rounding picks the nearest nanosecond instead of cutting toward zero, so 1.5 s becomes
  // 1500000000.
  const double start = std::round(start_seconds * 1e9);
  const double end = std::round(end_seconds * 1e9);
  // This must run before the casts, since casting a double outside the int64 range is undefined
  // behaviour. NaN fails both comparisons and is rejected too.
  const auto fits = [](double v) { return v >= -INT64_END && v < INT64_END; };
  if (!fits(start) || !fits(end))
    return std::nullopt;
  const auto first = static_cast<std::int64_t>(start);
  const auto last = static_cast<std::int64_t>(end);
  // Reversed ranges are refused, and so are ends less than a nanosecond apart that round to the
  // same value.
  if (first >= last)
    return std::nullopt;
  return std::pair{first, last};
}

std::optional<std::uint64_t> persisted_price_increment(
    const std::optional<std::int64_t>& increment) noexcept {
  // A negative value would wrap to a huge unsigned one. Zero passes through unchanged.
  if (!increment || *increment < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(*increment);
}

workspace_persistence::InstallProviderInstrument persisted_instrument(
    const market_engine::ProviderInstrument& instrument) {
  workspace_persistence::InstallProviderInstrument persisted;
  persisted.provider = instrument.provider;
  persisted.session_generation = instrument.session_generation;
  persisted.selection_generation = instrument.selection_generation;
  persisted.instrument_id = instrument.instrument_id;
  persisted.provider_symbol = instrument.provider_symbol;
  persisted.display_symbol = instrument.display_symbol;
  persisted.venue_id = instrument.venue_id;
  persisted.price_scale = instrument.price_scale;
  persisted.quantity_scale = instrument.quantity_scale;
  persisted.entitlement_id = instrument.entitlement_id;
  persisted.price_increment = persisted_price_increment(instrument.price_increment);
  return persisted;
}

}  // namespace torvelane::workspace_surface
