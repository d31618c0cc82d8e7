/*
 * Describes each indicator kind from one table and works out the first row at which an output has
 * a value. KernelRun sizes its outputs by these warm-up rows, so they must match the rows at which
 * the kernels first have a value: a row too early makes the averaging kernels call fatal_error.
 */
#include "lumetracharts_indicators/indicator_kind.hpp"

#include <algorithm>

#include "periods.hpp"

namespace lumetracharts::indicators {

namespace {

struct KindInfo {
  std::string_view key;
  std::size_t periods;
  std::array<std::string_view, MAX_OUTPUTS> outputs;
};

// Indexed by the enum's numeric value, so the entries must keep its order. Names left out stay
// empty, which is how output_count tells used outputs from unused ones.
constexpr std::array<KindInfo, 10> kKinds = {{
    {"sma", 1, {"SMA"}},
    {"ema", 1, {"EMA"}},
    {"ema_ribbon", 5, {"EMA 1", "EMA 2", "EMA 3", "EMA 4", "EMA 5"}},
    {"bollinger", 1, {"Upper", "Basis", "Lower"}},
    {"rsi", 1, {"RSI"}},
    {"macd", 3, {"MACD", "Signal", "Histogram"}},
    {"stochastic", 2, {"%K", "%D"}},
    {"atr", 1, {"ATR"}},
    {"vwap", 0, {"VWAP"}},
    {"wma", 1, {"WMA"}},
}};

const KindInfo& info(IndicatorKind kind) {
  return kKinds[static_cast<std::size_t>(kind) % kKinds.size()];
}

}  // namespace

std::string_view indicator_key(IndicatorKind kind) {
  return info(kind).key;
}

std::size_t period_count(IndicatorKind kind) {
  return info(kind).periods;
}

std::size_t output_count(IndicatorKind kind) {
  const auto& names = info(kind).outputs;
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [](std::string_view n) { return !n.empty(); }));
}

std::string_view output_name(IndicatorKind kind, std::size_t output) {
  return output < MAX_OUTPUTS ? info(kind).outputs[output] : std::string_view{};
}

std::uint64_t warmup_row(const IndicatorParams& params, std::size_t output) {
  using detail::effective;
  using detail::saturating_add;
  const std::uint64_t p = effective(params.periods[0]);
  switch (params.kind) {
    case IndicatorKind::Sma:
    case IndicatorKind::Ema:
    case IndicatorKind::Wma:
    case IndicatorKind::Bollinger:
      return p - 1;
    case IndicatorKind::EmaRibbon:
      return output < MAX_OUTPUTS ? effective(params.periods[output]) - 1 : 0;
    case IndicatorKind::Rsi:
    case IndicatorKind::Atr:
      // The first change needs a previous close, so p changes are complete at row p: period 14
      // starts at row 14, not 13.
      return p;
    case IndicatorKind::Macd: {
      // The line needs both averages; taking the later one keeps a fast period
      // above the slow one well defined.
      const std::uint64_t line = std::max(p, effective(params.periods[1])) - 1;
      // With periods 12, 26 and 9 the line starts at row 25, the signal and histogram at 25 + 8 =
      // 33.
      return output == 0 ? line : saturating_add(line, effective(params.periods[2]) - 1);
    }
    case IndicatorKind::Stochastic:
      return output == 0 ? p - 1 : saturating_add(p - 1, effective(params.periods[1]) - 1);
    case IndicatorKind::Vwap:
      return 0;
  }
  return 0;
}

}  // namespace lumetracharts::indicators
