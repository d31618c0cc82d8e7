// Bar times as label texts: the date pattern language ("dd MMM 'yy"), the five
// forms of a time-axis label, the crosshair's time text, and the choice of a
// label form from a tick mark's weight. Times are UTC seconds; no time zone is
// applied. Pure functions that never fail on any time; only the returned text
// allocates.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumetracharts_core/time_tick_marks.hpp"

namespace lumetracharts::core {

inline constexpr std::array<std::string_view, 12> SHORT_MONTH_NAMES{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
inline constexpr std::array<std::string_view, 12> LONG_MONTH_NAMES{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

inline constexpr std::string_view DEFAULT_DATE_PATTERN = "dd MMM 'yy";

using MonthTable = std::array<std::string, 12>;

// Index 0 is January.
struct MonthNames {
  MonthTable short_names;
  MonthTable long_names;
};

MonthTable clone_month_names(const std::array<std::string_view, 12>& table);
// The block a chart engine starts with: the short table, then the long one.
MonthNames default_month_names();

enum class TimeLabelKind : std::uint8_t {
  year = 0,
  month = 1,
  day_of_month = 2,
  time = 3,
  time_with_seconds = 4,
};

// The date of `time` written by `pattern`: d, dd, M, MM, MMM, MMMM, yy and
// yyyy are fields, text between apostrophes is literal, "''" is one
// apostrophe, every other character is copied.
std::string format_time(std::int64_t time, std::string_view pattern, const MonthNames& months);
std::string format_time_label(std::int64_t time, TimeLabelKind kind, const MonthNames& months);
// The date by `pattern`, then with show_time three spaces and hh:mm, with
// show_seconds also :ss.
std::string format_crosshair_time(std::int64_t time, bool show_time, bool show_seconds,
                                  std::string_view pattern, const MonthNames& months);

// The label form of a tick mark of `weight` under the "timeVisible" and
// "secondsVisible" settings.
TimeLabelKind time_label_kind(TickMarkWeight weight, bool time_visible, bool seconds_visible);

}  // namespace lumetracharts::core
