/*
 * Arranges cadence codes for a two-level timeframe menu: unit groups first, then the cadences
 * within a group. A code is an index into the parallel tables here, so their entries must stay in
 * the same order. The functions start from the provider's offered codes and keep that order in
 * their results.
 */
#include "workspace_surface/timeframe_groups.hpp"

#include <algorithm>
#include <array>

#include "market_engine/chart_timeframe.hpp"
#include "workspace_surface/surface_texts.hpp"

namespace torvelane::workspace_surface {
namespace {

// Code 12, three days, is missing from this list, and code 0, the 100-tick cadence, is in neither
// list.
constexpr std::array<std::uint8_t, 13> RITHMIC_CADENCES{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14};
constexpr std::array<std::uint8_t, 14> HYPERLIQUID_CADENCES{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

constexpr std::array<std::uint8_t, 15> GROUP_OF_CODE{
    TIMEFRAME_GROUP_TICKS,   TIMEFRAME_GROUP_MINUTES, TIMEFRAME_GROUP_MINUTES, TIMEFRAME_GROUP_MINUTES,
    TIMEFRAME_GROUP_MINUTES, TIMEFRAME_GROUP_MINUTES, TIMEFRAME_GROUP_HOURS,   TIMEFRAME_GROUP_HOURS,
    TIMEFRAME_GROUP_HOURS,   TIMEFRAME_GROUP_HOURS,   TIMEFRAME_GROUP_HOURS,   TIMEFRAME_GROUP_DAYS,
    TIMEFRAME_GROUP_DAYS,    TIMEFRAME_GROUP_WEEKS,   TIMEFRAME_GROUP_MONTHS};

constexpr std::array<std::string_view, 6> GROUP_LABELS{"Ticks", "Minutes", "Hours",
                                                       "Days",  "Weeks",   "Months"};

constexpr std::array<std::string_view, 15> ROW_TEXTS{
    "100 Ticks", "1 Minute", "3 Minutes", "5 Minutes", "15 Minutes", "30 Minutes", "1 Hour", "2 Hours",
    "4 Hours",   "8 Hours",  "12 Hours",  "1 Day",     "3 Days",     "1 Week",     "1 Month"};

}  // namespace

std::span<const std::uint8_t> offered_cadences(std::uint8_t provider) noexcept {
  if (provider == 1)
    return HYPERLIQUID_CADENCES;
  return RITHMIC_CADENCES;
}

// An unknown code counts as minutes, so a lookup always yields a usable group.
std::uint8_t cadence_group(std::uint8_t code) noexcept {
  return code < GROUP_OF_CODE.size() ? GROUP_OF_CODE[code] : TIMEFRAME_GROUP_MINUTES;
}

std::string_view timeframe_group_label(std::uint8_t group) noexcept {
  return group < GROUP_LABELS.size() ? GROUP_LABELS[group] : std::string_view();
}

std::string_view cadence_row_text(std::uint8_t code) noexcept {
  return code < ROW_TEXTS.size() ? ROW_TEXTS[code] : std::string_view();
}

// Only neighbouring repeats are merged, so each group appears once only if the codes are already
// ordered by unit. Codes 1, 3, 6 and 11 give minutes, hours and days.
std::vector<std::uint8_t> group_timeframes_by_unit(std::span<const std::uint8_t> codes) {
  std::vector<std::uint8_t> groups;
  for (const std::uint8_t code : codes) {
    const std::uint8_t group = cadence_group(code);
    if (groups.empty() || groups.back() != group)
      groups.push_back(group);
  }
  return groups;
}

std::vector<std::uint8_t> cadences_in_group(std::uint8_t group, std::span<const std::uint8_t> codes) {
  std::vector<std::uint8_t> kept;
  for (const std::uint8_t code : codes)
    if (cadence_group(code) == group)
      kept.push_back(code);
  return kept;
}

// Counts the rows of one menu level without allocating, in keeping with noexcept. Group 255 stands
// for the top level, where the rows are the groups themselves.
std::size_t timeframe_row_count(std::uint8_t provider, std::uint8_t group) noexcept {
  const std::span<const std::uint8_t> codes = offered_cadences(provider);
  if (group == 255) {
    std::size_t count = 0;
    std::uint8_t last = 255;
    for (const std::uint8_t code : codes) {
      const std::uint8_t g = cadence_group(code);
      // Each change of group adds a row. The Rithmic codes run through minutes, hours, days, weeks
      // and months, so the top level has 5.
      count += g != last ? 1 : 0;
      last = g;
    }
    return count;
  }
  return static_cast<std::size_t>(std::count_if(
      codes.begin(), codes.end(), [&](std::uint8_t code) { return cadence_group(code) == group; }));
}

// Keeps the offered codes whose timeframe matches the text; a code that ChartTimeframe does not
// recognise is left out.
std::vector<std::uint8_t> filter_timeframe_codes(std::uint8_t provider, std::string_view text) {
  std::vector<std::uint8_t> kept;
  for (const std::uint8_t code : offered_cadences(provider)) {
    const auto timeframe = market_engine::ChartTimeframe::from_code(code);
    if (timeframe && timeframe->matches_query(text))
      kept.push_back(code);
  }
  return kept;
}

// A label typed in full wins over the current cadence. The comparison is case-sensitive, which
// keeps "1m" for one minute apart from "1M" for one month.
std::uint64_t typed_timeframe_highlight(std::span<const std::uint8_t> kept, std::string_view text,
                                        std::uint8_t current) {
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (cadence_short_label(kept[i]) == text)
      return i;
  return position_or_zero(kept, current);
}

// Zero means either the first place or not found, so the result suits a highlight but not a
// membership test.
std::uint64_t position_or_zero(std::span<const std::uint8_t> list, std::uint8_t value) noexcept {
  const auto found = std::find(list.begin(), list.end(), value);
  return found == list.end() ? 0 : static_cast<std::uint64_t>(found - list.begin());
}

}  // namespace torvelane::workspace_surface
