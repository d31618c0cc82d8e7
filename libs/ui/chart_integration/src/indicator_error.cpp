/*
 * Turns one-byte indicator codes into display names and error messages, with one reserved code
 * that gets its own sentence.
 */
#include "chart_integration/indicator_error.hpp"

#include <array>

#include "chart_integration/chart_view.hpp"

namespace torvelane::chart_integration {

namespace {

// The position is the code: 0 gives "Volume" and 8 gives "MACD", so reordering entries changes
// what existing codes mean.
constexpr std::array<std::string_view, INDICATOR_KIND_COUNT> DISPLAY_NAMES{
    "Volume",
    "Volume Weighted Average Price",
    "Moving Average",
    "Moving Average Exponential",
    "EMA Ribbon",
    "Weighted Moving Average",
    "Bollinger Bands",
    "Relative Strength Index",
    "MACD",
    "Stochastic",
    "Average True Range",
};

}  // namespace

// A code past the table gives an empty view, which indicator_error_text turns into nullopt.
std::string_view indicator_display_name(std::uint8_t code) noexcept {
  return code < DISPLAY_NAMES.size() ? DISPLAY_NAMES[code] : std::string_view{};
}

std::optional<std::string> indicator_error_text(std::uint8_t error) {
  if (error == UNKNOWN_INDICATOR)
    return std::string("an indicator requires installed chart market data");
  const std::string_view name = indicator_display_name(error);
  if (name.empty())
    return std::nullopt;
  std::string text = "Lumetra rejected the ";
  text.append(name).append(" indicator");
  return text;
}

}  // namespace torvelane::chart_integration
