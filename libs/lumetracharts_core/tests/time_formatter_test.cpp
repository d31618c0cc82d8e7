/*
 * Checks how times in whole seconds become text, through date patterns, axis labels and the
 * crosshair label. Month names are passed in to each formatting call, and the tests share one
 * default table for this. Choosing a label kind from a mark's weight is separate from formatting
 * it, so the two are tested apart. Times before 1970 and years outside 0 to 9999 are covered
 * because division and padding behave differently there.
 */
#include "lumetracharts_core/time_formatter.hpp"

#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace lumetracharts::core {
namespace {

constexpr std::int64_t k2023_11_14_221320 = 1700000000;
constexpr std::int64_t kYearZero = -62167219200;

// The table is built on the first call and shared afterwards, so the reference stays valid for
// every test.
const MonthNames& months() {
  static const MonthNames names = default_month_names();
  return names;
}

TEST(TimeFormatter, MonthNamesAreTheProgramsTables) {
  const MonthNames names = default_month_names();
  EXPECT_EQ(names.short_names[0], "Jan");
  EXPECT_EQ(names.short_names[11], "Dec");
  EXPECT_EQ(names.long_names[8], "September");
  EXPECT_EQ(clone_month_names(LONG_MONTH_NAMES), names.long_names);
}

// A run of d or M takes the longest token and leaves the remaining letters as they are: MMMMM
// gives January and a plain M. A run of y counts only at length two or four, otherwise it stays
// whole. Two quotes in a row give one quote, and a quote without a partner is printed while the
// text after it is still formatted, so 'yy gives '70.
TEST(TimeFormatter, PatternLanguage) {
  struct Case {
    std::int64_t time;
    std::string_view pattern;
    std::string_view expected;
  };
  constexpr Case kCases[] = {
      {0, "dd MMM 'yy", "01 Jan '70"},
      {0, "M/d/yyyy", "1/1/1970"},
      {0, "dd MMM yyyy", "01 Jan 1970"},
      {0, "MMMM", "January"},
      {0, "MMMMM", "JanuaryM"},
      {0, "ddd", "01d"},
      {0, "dddd", "01dd"},
      {0, "MM", "01"},
      {0, "y yyy yyyyy", "y yyy yyyyy"},
      {0, "''", "'"},
      {0, "'", "'"},
      {0, "'dd'", "dd"},
      {0, "'it''s'", "it's"},
      {0, "'yy", "'70"},
      {0, "d'", "1'"},
      {0, "''dd''", "'01'"},
      {0, "'a''", "'a'"},
      {0, "", ""},
      {0, "D m Y H h s", "D m Y H h s"},
      {0, "d\xC3\xA9MMM\xE2\x88\x92", "1\xC3\xA9Jan\xE2\x88\x92"},
      {k2023_11_14_221320, "d.M.yy", "14.11.23"},
      {k2023_11_14_221320, "MMM dd, yyyy", "Nov 14, 2023"},
      {951782400, "yyyy-MM-dd", "2000-02-29"},
      {951782400 + 86400, "yyyy-MM-dd", "2000-03-01"},
      {-1, "dd MMM 'yy", "31 Dec '69"},
      {kYearZero, "yyyy yy", "0000 00"},
      {kYearZero - 1, "yyyy yy", "-001 99"},
      {-93692592000, "yyyy", "-999"},
      {-93692592000 - 1, "yyyy", "-1000"},
      {-378304732800, "yyyy", "-10018"},
      {-30641760000, "yyyy", "0999"},
      {253402300799, "yyyy-MM-dd", "9999-12-31"},
      {253402300800, "yyyy", "10000"},
  };
  // Negative times must round down, so -1 is the last second of 1969. Padding to four characters
  // includes the minus sign, hence -001, and the two-digit year wraps upward, so year -1 ends in
  // 99.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.time << " \"" << c.pattern << "\"");
    EXPECT_EQ(format_time(c.time, c.pattern, months()), c.expected);
  }
}

// Unlike the patterns, day and year labels are not padded: 1 and -1 here, against 01 and -001
// there.
TEST(TimeFormatter, LabelKinds) {
  struct Case {
    std::int64_t time;
    TimeLabelKind kind;
    std::string_view expected;
  };
  constexpr Case kCases[] = {
      {k2023_11_14_221320, TimeLabelKind::time, "22:13"},
      {k2023_11_14_221320, TimeLabelKind::time_with_seconds, "22:13:20"},
      {k2023_11_14_221320, TimeLabelKind::day_of_month, "14"},
      {k2023_11_14_221320, TimeLabelKind::month, "Nov"},
      {k2023_11_14_221320, TimeLabelKind::year, "2023"},
      {0, TimeLabelKind::day_of_month, "1"},
      {0, TimeLabelKind::time_with_seconds, "00:00:00"},
      {-1, TimeLabelKind::time_with_seconds, "23:59:59"},
      {kYearZero - 1, TimeLabelKind::year, "-1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_time_label(c.time, c.kind, months()), c.expected);
  }
}

// Three spaces join date and clock, and they remain when the date pattern is empty. The seconds
// flag has no effect while the time is hidden.
TEST(TimeFormatter, CrosshairTimeAddsTheClockWhenAskedFor) {
  EXPECT_EQ(format_crosshair_time(-1, true, true, DEFAULT_DATE_PATTERN, months()), "31 Dec '69   23:59:59");
  EXPECT_EQ(format_crosshair_time(-1, true, false, DEFAULT_DATE_PATTERN, months()), "31 Dec '69   23:59");
  EXPECT_EQ(format_crosshair_time(-1, false, true, DEFAULT_DATE_PATTERN, months()), "31 Dec '69");
  EXPECT_EQ(format_crosshair_time(0, true, false, "", months()), "   00:00");
}

// Weights from 50, 60 and 70 up mean day, month and year whatever the flags say. Below 50 the
// flags decide: a hidden time falls back to the day, and seconds appear only up to weight 10.
TEST(TimeFormatter, LabelKindFollowsTheWeightAndTheTimeSettings) {
  struct Case {
    TickMarkWeight weight;
    bool time_visible;
    bool seconds_visible;
    TimeLabelKind expected;
  };
  constexpr Case kCases[] = {
      {10, true, true, TimeLabelKind::time_with_seconds},
      {0, true, true, TimeLabelKind::time_with_seconds},
      {10, true, false, TimeLabelKind::time},
      {10, false, true, TimeLabelKind::day_of_month},
      {11, true, true, TimeLabelKind::time},
      {33, true, false, TimeLabelKind::time},
      {49, false, false, TimeLabelKind::day_of_month},
      {50, true, true, TimeLabelKind::day_of_month},
      {59, true, true, TimeLabelKind::day_of_month},
      {60, false, false, TimeLabelKind::month},
      {69, true, true, TimeLabelKind::month},
      {70, true, true, TimeLabelKind::year},
      {255, false, false, TimeLabelKind::year},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << int{c.weight} << " " << c.time_visible << c.seconds_visible);
    EXPECT_EQ(time_label_kind(c.weight, c.time_visible, c.seconds_visible), c.expected);
  }
}

}  // namespace
}  // namespace lumetracharts::core
