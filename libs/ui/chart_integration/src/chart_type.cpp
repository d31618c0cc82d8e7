/*
 * Converts chart types between enum value, numeric code and keyword; the position in KEYWORDS is
 * the code.
 */
#include "chart_integration/chart_type.hpp"

#include <array>

#include "market_engine/text_rules.hpp"

namespace torvelane::chart_integration {

namespace {

// The order must follow ChartType's numbering, because both lookups go by index.
constexpr std::array<std::string_view, CHART_TYPE_COUNT> KEYWORDS = {"candles", "bars",     "line",
                                                                     "area",    "baseline", "brushable_area"};

}  // namespace

std::string_view chart_type_keyword(ChartType type) {
  return KEYWORDS[static_cast<std::size_t>(type)];
}

std::optional<ChartType> chart_type_from_code(std::uint8_t code) {
  if (code >= CHART_TYPE_COUNT)
    return std::nullopt;
  return static_cast<ChartType>(code);
}

// Surrounding white space is ignored but case matters: " line " gives 2, while "Line" gives
// CHART_TYPE_UNKNOWN.
std::uint8_t parse_chart_type(std::string_view text) {
  const std::string_view trimmed = market_engine::trim_unicode_white_space(text);
  for (std::size_t code = 0; code < KEYWORDS.size(); ++code) {
    if (trimmed == KEYWORDS[code])
      return static_cast<std::uint8_t>(code);
  }
  return CHART_TYPE_UNKNOWN;
}

}  // namespace torvelane::chart_integration
