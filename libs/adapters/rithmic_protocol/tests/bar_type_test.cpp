/*
 * Checks that rithmic_bar_type_code gives the expected number for supported cadences and
 * UNSUPPORTED_ENGINE_INTERVAL for near misses, such as 120 seconds or two session days.
 */
#include "rithmic_protocol/bar_type.hpp"

#include <gtest/gtest.h>

namespace torvelane::rithmic_protocol {
namespace {

using market_engine::BarCadence;
using market_engine::BarCadenceKind;

TEST(BarTypeTest, OnlyTheListedCadencesHaveACode) {
  struct Case {
    BarCadence cadence;
    // 0 is a real code, that of 100 trades, so a missing code needs a negative value.
    int code;  // -1: no code
  };
  const Case cases[] = {
      {{BarCadenceKind::Trades, 100}, 0},        {{BarCadenceKind::Trades, 50}, -1},
      {{BarCadenceKind::Seconds, 60}, 1},        {{BarCadenceKind::Seconds, 43'200}, 10},
      {{BarCadenceKind::Seconds, 120}, -1},      {{BarCadenceKind::Seconds, 86'400}, -1},
      {{BarCadenceKind::SessionDays, 1}, 11},    {{BarCadenceKind::SessionDays, 3}, 12},
      {{BarCadenceKind::SessionDays, 2}, -1},    {{BarCadenceKind::CalendarWeeks, 1}, 13},
      {{BarCadenceKind::CalendarWeeks, 2}, -1},  {{BarCadenceKind::CalendarMonths, 1}, 14},
      {{BarCadenceKind::CalendarMonths, 3}, -1},
  };
  for (const auto& c : cases) {
    // Counts stay below 100,000 (the largest is 86,400), so kind and count can both be read back
    // from the traced number.
    SCOPED_TRACE(static_cast<int>(c.cadence.kind) * 100000 + static_cast<int>(c.cadence.count));
    const auto code = rithmic_bar_type_code(c.cadence);
    if (c.code < 0) {
      ASSERT_FALSE(code);
      EXPECT_EQ(code.error(), UNSUPPORTED_ENGINE_INTERVAL);
    } else {
      ASSERT_TRUE(code);
      EXPECT_EQ(code.value(), c.code);
    }
  }
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
