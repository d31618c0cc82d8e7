// The fifteen cadence codes a chart pane can show, with the texts, unit
// group and persisted cadence pair of each, the codes each provider offers,
// and the small list operations the timeframe menu, its group flyout and the
// typed-timeframe overlay are built from. Fixed data and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace torvelane::workspace_surface {

inline constexpr std::uint8_t CADENCE_CODE_COUNT = 15;
inline constexpr std::uint8_t TIMEFRAME_GROUP_COUNT = 6;
inline constexpr std::uint8_t NO_TIMEFRAME_GROUP = 255;

enum class TimeframeGroup : std::uint8_t {
  Ticks = 0,
  Minutes = 1,
  Hours = 2,
  Days = 3,
  Weeks = 4,
  Months = 5
};

struct CadenceEntry {
  std::string_view row_text;    // "5 Minutes": the flyout row
  std::string_view short_code;  // "5m": what a user types, and the status texts' name
  TimeframeGroup group;
  std::uint32_t cadence_value;  // the persisted series key's pair
  std::int32_t cadence_kind;
};

// Indexed by cadence code.
extern const std::array<CadenceEntry, CADENCE_CODE_COUNT> CADENCE_TABLE;
// "Ticks" ... "Months", indexed by group code.
extern const std::array<std::string_view, TIMEFRAME_GROUP_COUNT> TIMEFRAME_GROUP_NAMES;

// The entry of a code; code 0's for a code past the table.
const CadenceEntry& cadence_entry(std::uint8_t code) noexcept;
TimeframeGroup timeframe_group_of(std::uint8_t code) noexcept;
std::string_view timeframe_group_name(std::uint8_t group) noexcept;

// The offered lists: 13 codes for Rithmic (no 3 Days), 14 for Hyperliquid;
// neither offers 100 Ticks. Any provider code other than 1 reads Rithmic's.
std::span<const std::uint8_t> offered_cadences(std::uint8_t provider) noexcept;

// The groups of the codes in list order, consecutive repeats collapsed.
std::vector<TimeframeGroup> group_timeframes_by_unit(std::span<const std::uint8_t> codes);
// The codes of the list in `group`, in list order; empty when none is.
std::vector<std::uint8_t> cadences_in_group(std::uint8_t group, std::span<const std::uint8_t> codes);
// With NO_TIMEFRAME_GROUP the number of groups of the provider's offered
// list, else the number of its offered codes in `group`.
std::size_t timeframe_row_count(std::uint8_t provider, std::uint8_t group);
// Where `group` stands among the provider's groups; none when absent.
std::optional<std::size_t> timeframe_group_position(std::uint8_t provider, std::uint8_t group);

// The provider's offered codes, in list order, that a typed text matches
// (the text is taken as it is: no trimming, no case folding).
std::vector<std::uint8_t> filter_timeframe_codes(std::uint8_t provider, std::string_view text);
// The highlighted row among `matches`: the first whose short code is the
// text byte for byte, else the current cadence's row, else 0.
std::size_t timeframe_filter_highlight(std::span<const std::uint8_t> matches, std::string_view text,
                                       std::uint8_t current) noexcept;

}  // namespace torvelane::workspace_surface
