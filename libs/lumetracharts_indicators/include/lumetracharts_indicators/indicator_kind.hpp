// The ten indicator kinds with their parameters, keys and output names, and
// the first row of each output (the warm-up). Plain values, no allocation;
// usable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lumetracharts::indicators {

enum class IndicatorKind : std::uint8_t {
  Sma = 0,
  Ema = 1,
  EmaRibbon = 2,
  Bollinger = 3,
  Rsi = 4,
  Macd = 5,
  Stochastic = 6,
  Atr = 7,
  Vwap = 8,
  Wma = 9,
};

inline constexpr std::size_t MAX_OUTPUTS = 5;

// A kind with its parameters. `periods` holds, in order: the period (SMA, EMA,
// WMA, Bollinger, RSI, ATR); the five ribbon periods; the MACD fast, slow and
// signal periods; the stochastic %K and %D periods. Unused slots are 0.
struct IndicatorParams {
  IndicatorKind kind = IndicatorKind::Sma;
  std::array<std::uint64_t, MAX_OUTPUTS> periods{};
  // Bollinger only: the deviation multiplier.
  double multiplier = 0.0;

  static IndicatorParams sma(std::uint64_t period) { return {IndicatorKind::Sma, {period}}; }
  static IndicatorParams ema(std::uint64_t period) { return {IndicatorKind::Ema, {period}}; }
  static IndicatorParams wma(std::uint64_t period) { return {IndicatorKind::Wma, {period}}; }
  static IndicatorParams rsi(std::uint64_t period) { return {IndicatorKind::Rsi, {period}}; }
  static IndicatorParams atr(std::uint64_t period) { return {IndicatorKind::Atr, {period}}; }
  static IndicatorParams vwap() { return {IndicatorKind::Vwap, {}}; }
  static IndicatorParams bollinger(std::uint64_t period, double multiplier) {
    return {IndicatorKind::Bollinger, {period}, multiplier};
  }
  static IndicatorParams ema_ribbon(const std::array<std::uint64_t, MAX_OUTPUTS>& periods) {
    return {IndicatorKind::EmaRibbon, periods};
  }
  static IndicatorParams macd(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal) {
    return {IndicatorKind::Macd, {fast, slow, signal}};
  }
  static IndicatorParams stochastic(std::uint64_t k, std::uint64_t d) {
    return {IndicatorKind::Stochastic, {k, d}};
  }

  std::uint64_t period() const { return periods[0]; }
  std::uint64_t fast() const { return periods[0]; }
  std::uint64_t slow() const { return periods[1]; }
  std::uint64_t signal() const { return periods[2]; }
  std::uint64_t k_period() const { return periods[0]; }
  std::uint64_t d_period() const { return periods[1]; }

  bool operator==(const IndicatorParams&) const = default;
};

// "sma", "ema", "ema_ribbon", ...
std::string_view indicator_key(IndicatorKind kind);

// How many of `periods` the kind reads (0 for VWAP, 5 for the ribbon).
std::size_t period_count(IndicatorKind kind);
// 1, 5 (ribbon), 3 (Bollinger, MACD) or 2 (stochastic).
std::size_t output_count(IndicatorKind kind);
// "SMA", "EMA 1" ... "EMA 5", "Upper", "Basis", "Lower", "%K", ...; empty past
// the kind's last output.
std::string_view output_name(IndicatorKind kind, std::size_t output);

// The first row that can hold a value of the output, before clamping to the
// rows at hand; sums that overflow saturate. A period of 0 is computed as a
// period of 1, so that every output that starts has a value to show.
std::uint64_t warmup_row(const IndicatorParams& params, std::size_t output);

}  // namespace lumetracharts::indicators
