/*
 * Holds the cadence table and answers the timeframe menu's questions from it: names, unit groups,
 * row counts, and the position to highlight. A cadence code is a row number in that table, so
 * inserting or reordering rows would change the meaning of every code listed here. Lists begin
 * with the provider's offered codes and preserve their order, on which the grouping depends.
 */
#include "workspace_surface/timeframes.hpp"

#include <algorithm>

#include "market_engine/chart_timeframe.hpp"

namespace torvelane::workspace_surface {
namespace {

using G = TimeframeGroup;

// These are row numbers of CADENCE_TABLE. Row 12, "3 Days", is offered only for Hyperliquid, and
// row 0, "100 Ticks", for neither provider.
constexpr std::array<std::uint8_t, 13> RITHMIC_OFFERED{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14};
constexpr std::array<std::uint8_t, 14> HYPERLIQUID_OFFERED{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

}  // namespace

// The series key stores days as plain second counts; weeks and months carry
// their own kind with a count of one.
const std::array<CadenceEntry, CADENCE_CODE_COUNT> CADENCE_TABLE{{
    {"100 Ticks", "100t", G::Ticks, 100, 2},
    {"1 Minute", "1m", G::Minutes, 60, 1},
    {"3 Minutes", "3m", G::Minutes, 180, 1},
    {"5 Minutes", "5m", G::Minutes, 300, 1},
    {"15 Minutes", "15m", G::Minutes, 900, 1},
    {"30 Minutes", "30m", G::Minutes, 1800, 1},
    {"1 Hour", "1h", G::Hours, 3600, 1},
    {"2 Hours", "2h", G::Hours, 7200, 1},
    {"4 Hours", "4h", G::Hours, 14400, 1},
    {"8 Hours", "8h", G::Hours, 28800, 1},
    {"12 Hours", "12h", G::Hours, 43200, 1},
    {"1 Day", "1D", G::Days, 86400, 1},
    {"3 Days", "3D", G::Days, 259200, 1},
    {"1 Week", "1W", G::Weeks, 1, 4},
    {"1 Month", "1M", G::Months, 1, 5},
}};

const std::array<std::string_view, TIMEFRAME_GROUP_COUNT> TIMEFRAME_GROUP_NAMES{"Ticks", "Minutes", "Hours",
                                                                                "Days",  "Weeks",   "Months"};

// A code beyond the table gets row 0, so the reference is always valid; it points into static data
// and may be kept.
const CadenceEntry& cadence_entry(std::uint8_t code) noexcept {
  return CADENCE_TABLE[code < CADENCE_CODE_COUNT ? code : 0];
}

TimeframeGroup timeframe_group_of(std::uint8_t code) noexcept {
  return cadence_entry(code).group;
}

// Takes a raw number and answers an empty view when it names no group, so callers need not check
// the range first.
std::string_view timeframe_group_name(std::uint8_t group) noexcept {
  return group < TIMEFRAME_GROUP_COUNT ? TIMEFRAME_GROUP_NAMES[group] : std::string_view{};
}

std::span<const std::uint8_t> offered_cadences(std::uint8_t provider) noexcept {
  if (provider == 1)
    return HYPERLIQUID_OFFERED;
  return RITHMIC_OFFERED;
}

// Compares each code only with the last group added. This gives one entry per group as long as
// codes of the same unit stand together, as they do in the offered lists.
std::vector<TimeframeGroup> group_timeframes_by_unit(std::span<const std::uint8_t> codes) {
  std::vector<TimeframeGroup> groups;
  for (const std::uint8_t code : codes) {
    const TimeframeGroup group = timeframe_group_of(code);
    if (groups.empty() || groups.back() != group)
      groups.push_back(group);
  }
  return groups;
}

// The group arrives as a plain number and the enum is cast for the comparison, so a number outside
// the enum simply yields an empty list.
std::vector<std::uint8_t> cadences_in_group(std::uint8_t group, std::span<const std::uint8_t> codes) {
  std::vector<std::uint8_t> members;
  for (const std::uint8_t code : codes)
    if (static_cast<std::uint8_t>(timeframe_group_of(code)) == group)
      members.push_back(code);
  return members;
}

// Without a group, the rows are the unit groups, 5 for either provider. With one, they are its
// cadences: the days group has 1 row for Rithmic and 2 for Hyperliquid.
std::size_t timeframe_row_count(std::uint8_t provider, std::uint8_t group) {
  const std::span<const std::uint8_t> offered = offered_cadences(provider);
  if (group == NO_TIMEFRAME_GROUP)
    return group_timeframes_by_unit(offered).size();
  return static_cast<std::size_t>(std::count_if(offered.begin(), offered.end(), [&](std::uint8_t code) {
    return static_cast<std::uint8_t>(timeframe_group_of(code)) == group;
  }));
}

// Finds the row of a group among those the provider offers. Hours is at 1, after minutes; ticks
// has no position, because neither offered list contains code 0.
std::optional<std::size_t> timeframe_group_position(std::uint8_t provider, std::uint8_t group) {
  const std::vector<TimeframeGroup> groups = group_timeframes_by_unit(offered_cadences(provider));
  const auto found = std::find(groups.begin(), groups.end(), static_cast<TimeframeGroup>(group));
  if (found == groups.end())
    return std::nullopt;
  return static_cast<std::size_t>(found - groups.begin());
}

std::vector<std::uint8_t> filter_timeframe_codes(std::uint8_t provider, std::string_view text) {
  std::vector<std::uint8_t> kept;
  for (const std::uint8_t code : offered_cadences(provider)) {
    const auto timeframe = market_engine::ChartTimeframe::from_code(code);
    if (timeframe && timeframe->matches_query(text))
      kept.push_back(code);
  }
  return kept;
}

// Looks for an exact short code over the whole list before considering the current cadence. Typing
// "1M" therefore lands on the month even while "1m" is current.
std::size_t timeframe_filter_highlight(std::span<const std::uint8_t> matches, std::string_view text,
                                       std::uint8_t current) noexcept {
  for (std::size_t i = 0; i < matches.size(); ++i)
    if (cadence_entry(matches[i]).short_code == text)
      return i;
  for (std::size_t i = 0; i < matches.size(); ++i)
    if (matches[i] == current)
      return i;
  // Zero is also returned for an empty list, where it is no valid index, so check the size before
  // using it.
  return 0;
}

}  // namespace torvelane::workspace_surface
