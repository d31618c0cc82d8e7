/*
 * Checks the step that turns five parallel input columns into clean series rows or a single error.
 * The column lengths are compared first, then the times are checked, and a failure in either
 * rejects the whole input. Bad values only cost their own row: such rows are dropped and counted,
 * the rest are sorted, and equal times are merged. The report that comes with the rows says what
 * was changed along the way.
 */
#include "lumetracharts_core/series_row_validation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <vector>

namespace lumetracharts::core {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Input builder with one vector per column. The two-argument add repeats one value across all four
// prices, so NaN there makes a whitespace row, not a damaged one.
struct Rows {
  std::vector<double> times, open, high, low, close;

  void add(double t, double o, double h, double l, double c) {
    times.push_back(t);
    open.push_back(o);
    high.push_back(h);
    low.push_back(l);
    close.push_back(c);
  }
  void add(double t, double value) { add(t, value, value, value, value); }
  auto validate() const { return validate_series_rows(times, open, high, low, close); }
};

TEST(SeriesRowValidationTest, EmptyInputSucceedsWithNothing) {
  const auto result = Rows{}.validate();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->times.empty());
  EXPECT_EQ(result->report, SeriesDataReport{});
}

// A hint is given when reading the number in a finer unit lands in the valid range: 2e12 / 1000 is
// 2e9 seconds, and 1e20 / 1e9 is 1e11. 1e21 is too large even as nanoseconds. Values just past the
// range, such as 3e11, get no hint although dividing by 1000 would fit.
TEST(SeriesRowValidationTest, RejectsABadTimeNamingItsProbableUnit) {
  struct Case {
    std::string_view name;
    double time;
    InvalidTimeReason reason;
    TimeUnitHint hint;
  };
  const Case cases[] = {
      {"milliseconds", 2e12, InvalidTimeReason::OutOfRange, TimeUnitHint::Milliseconds},
      {"negative milliseconds", -2e12, InvalidTimeReason::OutOfRange, TimeUnitHint::Milliseconds},
      {"microseconds", 2e15, InvalidTimeReason::OutOfRange, TimeUnitHint::Microseconds},
      {"nanoseconds", 2e18, InvalidTimeReason::OutOfRange, TimeUnitHint::Nanoseconds},
      {"still nanoseconds", 1e20, InvalidTimeReason::OutOfRange, TimeUnitHint::Nanoseconds},
      {"no reading above", 1e21, InvalidTimeReason::OutOfRange, TimeUnitHint::None},
      {"no reading just past the range", 3e11, InvalidTimeReason::OutOfRange, TimeUnitHint::None},
      {"one past the last second", 253402300800.0, InvalidTimeReason::OutOfRange, TimeUnitHint::None},
      {"one before the first second", -62167219201.0, InvalidTimeReason::OutOfRange, TimeUnitHint::None},
      {"fraction", 1.5, InvalidTimeReason::NotWholeSeconds, TimeUnitHint::None},
      {"infinity", kInf, InvalidTimeReason::NotFinite, TimeUnitHint::None},
      {"nan", kNan, InvalidTimeReason::NotFinite, TimeUnitHint::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rows rows;
    rows.add(100, 1);
    rows.add(c.time, kInf);  // a row that would be dropped still has its time checked
    rows.add(1.5, 1);        // only the first bad time is named
    const auto result = rows.validate();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), 3);
    // The index is zero-based, so 1 is the second row added.
    EXPECT_EQ(result.error(), (SeriesRowsError{InvalidTime{1, c.reason, c.hint}}));
  }
}

// The bounds are the first second of year 0 and the last second of year 9999, both inclusive.
TEST(SeriesRowValidationTest, AcceptsBothEndsOfTheTimeRange) {
  Rows rows;
  rows.add(-62167219200.0, 1);
  rows.add(253402300799.0, 2);
  const auto result = rows.validate();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->times, (std::vector<std::int64_t>{MIN_SERIES_TIME, MAX_SERIES_TIME}));
}

// The NaN time alone would give error code 3. The counts in the error run in the order times,
// open, high, low, close.
TEST(SeriesRowValidationTest, LengthMismatchComesBeforeAnyTime) {
  Rows rows;
  rows.add(kNan, 1);
  rows.add(2, 1);
  rows.add(3, 1);
  rows.low.pop_back();
  const auto result = rows.validate();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), 4);
  EXPECT_EQ(result.error(), (SeriesRowsError{LengthMismatch{3, 3, 3, 2, 3}}));
}

// One NaN among the prices makes a row non-finite, while four NaN make it whitespace. The value
// limit applies to the magnitude, so row 6 falls outside on the negative side.
TEST(SeriesRowValidationTest, DropsUnusableRowsAndCountsWhy) {
  Rows rows;
  rows.add(1, kNan, 1, 1, 1);             // non-finite
  rows.add(2, kNan);                      // whitespace stays
  rows.add(3, MAX_SERIES_VALUE);          // at the bound stays
  rows.add(4, 1e14);                      // out of range
  rows.add(5, 1, -kInf, 1, 1);            // non-finite
  rows.add(6, -MAX_SERIES_VALUE * 1.01);  // out of range
  const auto result = rows.validate();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->times, (std::vector<std::int64_t>{2, 3}));
  const SeriesDataReport& report = result->report;
  EXPECT_EQ(report.non_finite_rows, 2u);
  EXPECT_EQ(report.out_of_range_rows, 2u);
  EXPECT_EQ(report.skipped_rows, 4u);
  EXPECT_EQ(report.rows, 2u);
  EXPECT_FALSE(report.reordered);
}

// Three rows share time 5, so two are counted as duplicates and the last one added, with value 3,
// survives. This needs a sort that keeps equal times in input order.
TEST(SeriesRowValidationTest, SortsAndLetsTheLaterOfEqualTimesWin) {
  Rows rows;
  rows.add(5, 1);
  rows.add(3, 30);
  rows.add(5, 2);
  rows.add(1, 10);
  rows.add(5, 3);
  const auto result = rows.validate();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->times, (std::vector<std::int64_t>{1, 3, 5}));
  EXPECT_EQ(result->close, (ColumnVector<double>{10, 30, 3}));
  EXPECT_EQ(result->open.size(), 3u);
  EXPECT_EQ(result->report.duplicate_times, 2u);
  EXPECT_TRUE(result->report.reordered);
}

// Counting happens after duplicates are merged, so the bad first row at time 3 does not count.
// Only the row at time 1 remains inconsistent.
TEST(SeriesRowValidationTest, CountsInconsistentRowsOfTheFinalOutput) {
  Rows rows;
  rows.add(1, 10, 9, 8, 9);  // open above high
  rows.add(2, 5, 6, 4, 5);
  rows.add(3, 5, 6, 7, 5);  // low above high
  rows.add(3, 5, 6, 4, 5);  // replaces the row before, and is consistent
  rows.add(4, kNan);        // whitespace is never inconsistent
  const auto result = rows.validate();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->report.inconsistent_rows, 1u);
  EXPECT_EQ(result->open[0], 10);  // left unchanged
}

}  // namespace
}  // namespace lumetracharts::core
