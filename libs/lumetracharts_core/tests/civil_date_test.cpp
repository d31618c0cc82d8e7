/*
 * Checks the conversion from seconds since 1970 to calendar date and time of day. Dates are
 * compared with std::chrono for every day of years 0 to 9999, and clock times at sampled points.
 * Fixed dates, the int64 limits and the floor helpers cover the edges.
 */
#include "lumetracharts_core/civil_date.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

constexpr std::int64_t kFirstTime = -62167219200;  // 0000-01-01 00:00:00
constexpr std::int64_t kLastTime = 253402300799;   // 9999-12-31 23:59:59

TEST(CivilDate, EveryDayOfTheAcceptedRangeMatchesTheStandardCalendar) {
  // Plain division is enough here: the first time is an exact multiple of 86400, and the last is
  // positive, where truncation equals floor.
  const std::int64_t first_day = kFirstTime / 86400;
  const std::int64_t last_day = kLastTime / 86400;
  std::int64_t mismatches = 0;
  for (std::int64_t day = first_day; day <= last_day; ++day) {
    const std::chrono::year_month_day expected{std::chrono::sys_days{std::chrono::days{day}}};
    // Midnight and the last second of the day fall on the same date.
    for (const std::int64_t time : {day * 86400, day * 86400 + 86399}) {
      const auto got = civil_from_time(time);
      if (got.year != static_cast<int>(expected.year()) ||
          got.month != static_cast<unsigned>(expected.month()) ||
          got.day != static_cast<unsigned>(expected.day())) {
        // Only the first five mismatches are printed, so one systematic error does not flood the
        // log; the total is still checked at the end.
        if (++mismatches <= 5)
          ADD_FAILURE() << "time " << time << " gave " << got.year << "-" << got.month << "-" << got.day;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(CivilDate, TimeOfDayMatchesTheStandardClockOnBothSidesOfTheEpoch) {
  // A stride coprime to 86400 lands on a different second of the day each step.
  for (std::int64_t time = kFirstTime; time <= kLastTime; time += 7919 * 3607) {
    const std::chrono::sys_seconds at{std::chrono::seconds{time}};
    // Flooring keeps the remainder between 0 and 86399 before 1970 too: second -1 belongs to day
    // -1 at 23:59:59.
    const auto day = std::chrono::floor<std::chrono::days>(at);
    const std::chrono::hh_mm_ss clock{at - day};
    const auto got = civil_from_time(time);
    ASSERT_EQ(got.hours, clock.hours().count()) << time;
    ASSERT_EQ(got.minutes, clock.minutes().count()) << time;
    ASSERT_EQ(got.seconds, clock.seconds().count()) << time;
  }
}

TEST(CivilDate, NamedDates) {
  struct Case {
    std::int64_t time;
    CivilDateTime expected;
  };
  // Year 0 exists and is followed downwards by -1. February 2000 has a 29th because 2000 is
  // divisible by 400.
  constexpr Case kCases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {951782400 + 86400, {2000, 3, 1, 0, 0, 0}},
      {kFirstTime, {0, 1, 1, 0, 0, 0}},
      {kFirstTime - 1, {-1, 12, 31, 23, 59, 59}},
      {kLastTime, {9999, 12, 31, 23, 59, 59}},
      {1700000000, {2023, 11, 14, 22, 13, 20}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(civil_from_time(c.time), c.expected);
  }
}

TEST(CivilDate, ExtremeTimesStayOnTheCalendar) {
  // These years lie far outside what std::chrono::year can hold, so fields are checked against
  // their limits instead.
  for (const std::int64_t time : {INT64_MIN, INT64_MIN + 1, INT64_MAX}) {
    const auto got = civil_from_time(time);
    EXPECT_GE(got.month, 1U);
    EXPECT_LE(got.month, 12U);
    EXPECT_GE(got.day, 1U);
    EXPECT_LE(got.day, 31U);
    EXPECT_LE(got.hours, 23U);
  }
  const auto earliest = civil_from_time(INT64_MIN);
  // INT64_MIN leaves 30592 seconds into its day, which is 8 * 3600 + 29 * 60 + 52.
  EXPECT_EQ((std::array{earliest.hours, earliest.minutes, earliest.seconds}), (std::array{8U, 29U, 52U}));
  const auto latest = civil_from_time(INT64_MAX);
  EXPECT_EQ((std::array{latest.hours, latest.minutes, latest.seconds}), (std::array{15U, 30U, 7U}));
  EXPECT_LT(civil_from_time(INT64_MIN).year, 0);
  EXPECT_GT(civil_from_time(INT64_MAX).year, 0);
}

TEST(CivilDate, FloorDivisionRoundsTowardNegativeInfinity) {
  EXPECT_EQ(floor_div(-1, 86400), -1);
  EXPECT_EQ(floor_div(-86400, 86400), -1);
  EXPECT_EQ(floor_div(-86401, 86400), -2);
  EXPECT_EQ(floor_div(86399, 86400), 0);
  // 60 does not divide INT64_MIN, so truncation ends one above the floor.
  EXPECT_EQ(floor_div(INT64_MIN, 60), INT64_MIN / 60 - 1);
  EXPECT_EQ(floor_mod(-1, 86400), 86399);
  EXPECT_EQ(floor_mod(86400, 86400), 0);
  EXPECT_EQ(floor_mod(INT64_MIN, 86400), 30592);
}

}  // namespace
}  // namespace lumetracharts::core
