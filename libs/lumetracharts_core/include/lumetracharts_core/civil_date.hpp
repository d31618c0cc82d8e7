// Civil (proleptic Gregorian, UTC) date and time of day of a time given in
// seconds since 1970-01-01 00:00:00 UTC. Defined for every i64 time, negative
// years and year 0 included; no time zone is applied. Pure, constexpr.
#pragma once

#include <cstdint>

namespace lumetracharts::core {

struct CivilDateTime {
  std::int64_t year;
  std::uint32_t month;  // 1..12
  std::uint32_t day;    // 1..31
  std::uint32_t hours;
  std::uint32_t minutes;
  std::uint32_t seconds;
  friend bool operator==(const CivilDateTime&, const CivilDateTime&) = default;
};

// Division rounding toward negative infinity, so that times before 1970 fall
// into the day, hour or minute they belong to. `divisor` must be positive.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The remainder that goes with floor_div: 0 <= result < divisor. Taken from
// the truncating remainder, since days * 86400 overflows for the earliest times.
constexpr std::int64_t floor_mod(std::int64_t value, std::int64_t divisor) {
  const std::int64_t remainder = value % divisor;
  return remainder < 0 ? remainder + divisor : remainder;
}

constexpr CivilDateTime civil_from_time(std::int64_t time) {
  const std::int64_t days = floor_div(time, 86400);
  const auto second_of_day = static_cast<std::uint32_t>(floor_mod(time, 86400));
  // Years counted from 0000-03-01 in 400-year eras of 146097 days, so that the
  // leap day ends its year; |days| stays below 1.1e14, far from overflow.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return {year, month, day, second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60};
}

}  // namespace lumetracharts::core
