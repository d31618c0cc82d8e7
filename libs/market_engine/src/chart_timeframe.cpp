/*
 * Turns a small numeric code into a chart timeframe and tests typed queries such as "15" or "4h"
 * against it. The code is an index into one constant table, which supplies the number and unit
 * that a query is compared with.
 */
#include "market_engine/chart_timeframe.hpp"

#include <array>

#include "market_engine/text_rules.hpp"

namespace torvelane::market_engine {
namespace {

struct Entry {
  std::string_view number;
  TimeframeUnit unit;
};

// An entry's position is its code, so code 4 is 15 minutes; reordering would change what existing
// codes mean.
constexpr std::array<Entry, ChartTimeframe::CODE_COUNT> kTimeframes = {{
    {"100", TimeframeUnit::Trades},
    {"1", TimeframeUnit::Minutes},
    {"3", TimeframeUnit::Minutes},
    {"5", TimeframeUnit::Minutes},
    {"15", TimeframeUnit::Minutes},
    {"30", TimeframeUnit::Minutes},
    {"1", TimeframeUnit::Hours},
    {"2", TimeframeUnit::Hours},
    {"4", TimeframeUnit::Hours},
    {"8", TimeframeUnit::Hours},
    {"12", TimeframeUnit::Hours},
    {"1", TimeframeUnit::Days},
    {"3", TimeframeUnit::Days},
    {"1", TimeframeUnit::Weeks},
    {"1", TimeframeUnit::Months},
}};

// Case matters only between minutes 'm' and months 'M'; the other units accept both cases.
bool is_unit_letter(TimeframeUnit unit, char32_t letter) noexcept {
  switch (unit) {
    case TimeframeUnit::Minutes:
      return letter == U'm';
    case TimeframeUnit::Hours:
      return letter == U'h' || letter == U'H';
    case TimeframeUnit::Days:
      return letter == U'd' || letter == U'D';
    case TimeframeUnit::Weeks:
      return letter == U'w' || letter == U'W';
    case TimeframeUnit::Months:
      return letter == U'M';
    case TimeframeUnit::Trades:
      return letter == U't' || letter == U'T';
  }
  return false;
}

}  // namespace

std::optional<ChartTimeframe> ChartTimeframe::from_code(std::uint8_t code) noexcept {
  // matches_query indexes the table without a check of its own, so codes past its end must stop
  // here.
  if (code >= CODE_COUNT)
    return std::nullopt;
  return ChartTimeframe(code);
}

bool ChartTimeframe::matches_query(std::string_view query) const noexcept {
  if (query.empty())
    return true;
  std::size_t digit_count = 0;
  while (digit_count < query.size() && query[digit_count] >= '0' && query[digit_count] <= '9')
    ++digit_count;
  if (digit_count == 0)
    return false;
  const std::string_view digits = query.substr(0, digit_count);
  const std::string_view rest = query.substr(digit_count);
  if (count_scalar_values(rest) > 1)
    return false;
  const Entry& entry = kTimeframes[code_];
  // Digits alone match as a prefix: "1" finds 1, 12, 15 and 100 in any unit.
  if (rest.empty())
    return entry.number.starts_with(digits);
  const Utf8Scalar letter = decode_utf8(rest);
  // Once a letter follows, the number must match in full, so "1h" finds 1 hour but not 12 hours.
  return digits == entry.number && letter.valid && is_unit_letter(entry.unit, letter.value);
}

}  // namespace torvelane::market_engine
