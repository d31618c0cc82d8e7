#include "rithmic_protocol/trade_date.hpp"

#include <date/tz.h>

#include <chrono>
#include <exception>

namespace torvelane::rithmic_protocol {

namespace {

__extension__ typedef __int128 Wide;

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t TRADE_DATE_TURN_SECONDS = 17 * 3'600;

constexpr std::int64_t floor_div(std::int64_t dividend, std::int64_t divisor) {
  const std::int64_t quotient = dividend / divisor;
  return (dividend % divisor != 0 && (dividend < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

constexpr std::int64_t floor_mod(std::int64_t dividend, std::int64_t divisor) {
  const std::int64_t remainder = dividend % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};

// Proleptic Gregorian calendar, days counted from 1970-01-01 (era-based
// conversion, exact for every 64-bit day count we can reach from seconds).
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = floor_div(days, 146'097);
  const std::int64_t day_of_era = days - era * 146'097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// 0 for Sunday; day 0 (1970-01-01) was a Thursday.
constexpr std::int64_t weekday(std::int64_t days) {
  return floor_mod(days + 4, 7);
}

// The day number of the `nth` Sunday (1-based) of a month.
constexpr std::int64_t nth_sunday(std::int64_t year, unsigned month, int nth) {
  const std::int64_t first = days_from_civil(year, month, 1);
  return first + floor_mod(7 - weekday(first), 7) + 7 * (nth - 1);
}

constexpr std::int64_t last_sunday(std::int64_t year, unsigned month) {
  const std::int64_t next_first =
      month == 12 ? days_from_civil(year + 1, 1, 1) : days_from_civil(year, month + 1, 1);
  const std::int64_t last = next_first - 1;
  return last - weekday(last);
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2024, 1, 15) == 19'737);
static_assert(civil_from_days(-1).year == 1969 && civil_from_days(-1).month == 12);

// The zone the US futures exchanges keep their trade dates in, looked up once;
// null when the system's time-zone database lacks it.
const date::time_zone* central_zone() noexcept {
  static const date::time_zone* const zone = []() noexcept -> const date::time_zone* {
    try {
      return date::locate_zone("America/Chicago");
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return zone;
}

// The present US rule (2007 on) and the one before, by the UTC year.
std::int64_t central_time_rule_offset(std::int64_t unix_seconds) {
  const std::int64_t year = civil_from_days(floor_div(unix_seconds, SECONDS_PER_DAY)).year;
  // Wide, so that the instants of the first and last representable years
  // cannot overflow.
  Wide start = 0;
  Wide end = 0;
  if (year >= 2007) {
    start = Wide{nth_sunday(year, 3, 2)} * SECONDS_PER_DAY + 8 * 3'600;
    end = Wide{nth_sunday(year, 11, 1)} * SECONDS_PER_DAY + 7 * 3'600;
  } else {
    start = Wide{nth_sunday(year, 4, 1)} * SECONDS_PER_DAY + 8 * 3'600;
    end = Wide{last_sunday(year, 10)} * SECONDS_PER_DAY + 7 * 3'600;
  }
  return start <= unix_seconds && unix_seconds < end ? CENTRAL_DAYLIGHT_OFFSET_SECONDS
                                                     : CENTRAL_STANDARD_OFFSET_SECONDS;
}

}  // namespace

std::int64_t central_time_offset(std::int64_t unix_seconds) {
  const date::time_zone* zone = central_zone();
  if (zone == nullptr)
    return central_time_rule_offset(unix_seconds);
  date::sys_info info;
  try {
    info = zone->get_info(date::sys_seconds{std::chrono::seconds{unix_seconds}});
  } catch (const std::exception&) {
    return central_time_rule_offset(unix_seconds);
  }
  // The database's last span runs on without transitions: past its table
  // the present rule still holds.
  if (info.end >= date::sys_days{date::year{9999} / 1 / 1})
    return central_time_rule_offset(unix_seconds);
  const std::int64_t offset = info.offset.count();
  // Before standard time (local mean time) the trade date follows standard time.
  if (offset != CENTRAL_DAYLIGHT_OFFSET_SECONDS && offset != CENTRAL_STANDARD_OFFSET_SECONDS)
    return CENTRAL_STANDARD_OFFSET_SECONDS;
  return offset;
}

std::int64_t exchange_trade_date(std::int64_t unix_seconds) {
  // Saturating: an instant within a few hours of the 64-bit floor has no
  // meaningful trade date, but the function must stay total.
  std::int64_t local = 0;
  if (__builtin_add_overflow(unix_seconds, central_time_offset(unix_seconds), &local))
    local = unix_seconds;
  const std::int64_t day = floor_div(local, SECONDS_PER_DAY);
  // The remainder directly: day x 86,400 can overflow at the lower end.
  const std::int64_t second_of_day = floor_mod(local, SECONDS_PER_DAY);
  return second_of_day >= TRADE_DATE_TURN_SECONDS ? day + 1 : day;
}

std::int64_t exchange_trade_period_index(std::int64_t unix_seconds, TradePeriodKind kind) {
  const std::int64_t day = exchange_trade_date(unix_seconds);
  if (static_cast<std::uint8_t>(kind) == 0)
    return day - floor_mod(day + 3, 7);
  const CivilDate date = civil_from_days(day);
  return date.year * 12 + static_cast<std::int64_t>(date.month);
}

}  // namespace torvelane::rithmic_protocol
