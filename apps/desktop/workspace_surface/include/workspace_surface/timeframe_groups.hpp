// The cadences a provider offers and how the timeframe menu groups them: a
// cadence code's group is its unit (Ticks 0 to Months 5), the menu's rows are
// the groups of the offered list and each group's flyout lists its codes in
// list order. Pure tables of the UI thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace torvelane::workspace_surface {

inline constexpr std::uint8_t TIMEFRAME_GROUP_TICKS = 0;
inline constexpr std::uint8_t TIMEFRAME_GROUP_MINUTES = 1;
inline constexpr std::uint8_t TIMEFRAME_GROUP_HOURS = 2;
inline constexpr std::uint8_t TIMEFRAME_GROUP_DAYS = 3;
inline constexpr std::uint8_t TIMEFRAME_GROUP_WEEKS = 4;
inline constexpr std::uint8_t TIMEFRAME_GROUP_MONTHS = 5;

// Rithmic's thirteen codes (no "3 Days"), Hyperliquid's fourteen; neither
// offers the tick cadence. Any other provider byte reads as Rithmic.
std::span<const std::uint8_t> offered_cadences(std::uint8_t provider) noexcept;
// The group of a cadence code; Minutes for a code past the table.
std::uint8_t cadence_group(std::uint8_t code) noexcept;
// "Ticks", "Minutes", ... "Months"; empty past the table.
std::string_view timeframe_group_label(std::uint8_t group) noexcept;
// "100 Ticks", "1 Minute", ... "1 Month"; empty past the table.
std::string_view cadence_row_text(std::uint8_t code) noexcept;

// The groups of `codes` in list order, consecutive repeats collapsed.
std::vector<std::uint8_t> group_timeframes_by_unit(std::span<const std::uint8_t> codes);
// The codes of `codes` in `group`, in list order.
std::vector<std::uint8_t> cadences_in_group(std::uint8_t group, std::span<const std::uint8_t> codes);
// The rows of the timeframe menu: with no group (255) the provider's
// groups, else the provider's codes in that group.
std::size_t timeframe_row_count(std::uint8_t provider, std::uint8_t group) noexcept;
// The provider's offered codes, in list order, that the typed `text`
// matches (no trimming, no case folding).
std::vector<std::uint8_t> filter_timeframe_codes(std::uint8_t provider, std::string_view text);
// The highlighted row of the typed-timeframe overlay: the first kept code
// whose short code is `text` byte for byte, else the current cadence's row
// when it was kept, else 0.
std::uint64_t typed_timeframe_highlight(std::span<const std::uint8_t> kept, std::string_view text,
                                        std::uint8_t current);
// The position of `value` in `list`, 0 when absent.
std::uint64_t position_or_zero(std::span<const std::uint8_t> list, std::uint8_t value) noexcept;

}  // namespace torvelane::workspace_surface
