#include "workspace_surface/timeframes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "market_engine/chart_timeframe.hpp"
#include "surface_fixture.hpp"

namespace torvelane::workspace_surface {
namespace {

using Codes = std::vector<std::uint8_t>;
using G = TimeframeGroup;

TEST(CadenceTable, EveryShortCodePassesItsOwnFilter) {
  for (std::uint8_t code = 0; code < CADENCE_CODE_COUNT; ++code) {
    const CadenceEntry& entry = cadence_entry(code);
    const auto timeframe = market_engine::ChartTimeframe::from_code(code);
    ASSERT_TRUE(timeframe);
    EXPECT_TRUE(timeframe->matches_query(entry.short_code)) << entry.short_code;
  }
  EXPECT_EQ(cadence_entry(200).row_text, "100 Ticks");
  EXPECT_EQ(cadence_entry(12).cadence_value, 259200U);
  EXPECT_EQ(cadence_entry(13).cadence_kind, 4);
  EXPECT_EQ(cadence_entry(14).cadence_kind, 5);
}

TEST(TimeframeGroups, OfferedListsGroupIntoTheFiveUnitsOfTheMenu) {
  EXPECT_EQ(offered_cadences(0).size(), 13U);
  EXPECT_EQ(offered_cadences(1).size(), 14U);
  const std::vector<G> five{G::Minutes, G::Hours, G::Days, G::Weeks, G::Months};
  EXPECT_EQ(group_timeframes_by_unit(offered_cadences(0)), five);
  EXPECT_EQ(group_timeframes_by_unit(offered_cadences(1)), five);
  // Only consecutive repeats collapse.
  const Codes back_and_forth{1, 6, 2, 0, 0, 14};
  EXPECT_EQ(group_timeframes_by_unit(back_and_forth),
            (std::vector<G>{G::Minutes, G::Hours, G::Minutes, G::Ticks, G::Months}));
}

TEST(TimeframeGroups, RowCountsAndGroupMembersByProvider) {
  struct Case {
    std::uint8_t provider;
    std::uint8_t group;
    std::size_t rows;
  };
  const std::vector<Case> cases{
      {0, NO_TIMEFRAME_GROUP, 5},
      {1, NO_TIMEFRAME_GROUP, 5},
      {0, 3, 1},
      {1, 3, 2},
      {0, 0, 0},
      {1, 0, 0},
      {0, 1, 5},
      {1, 2, 5},
      {0, 5, 1},
      {0, 9, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(timeframe_row_count(c.provider, c.group), c.rows) << int(c.provider) << "/" << int(c.group);
  EXPECT_EQ(cadences_in_group(2, offered_cadences(0)), (Codes{6, 7, 8, 9, 10}));
  EXPECT_EQ(cadences_in_group(3, offered_cadences(1)), (Codes{11, 12}));
  EXPECT_TRUE(cadences_in_group(0, offered_cadences(1)).empty());
  EXPECT_EQ(timeframe_group_position(0, 2), 1U);
  EXPECT_EQ(timeframe_group_position(0, 0), std::nullopt);
}

TEST(TimeframeFilter, TypedTextsKeepTheCodesTheRuleNames) {
  struct Case {
    std::string text;
    Codes rithmic;
    Codes hyperliquid;
  };
  const std::vector<Case> cases{
      {"5m", {3}, {3}},
      {"5M", {}, {}},
      {"1", {1, 4, 6, 10, 11, 13, 14}, {1, 4, 6, 10, 11, 13, 14}},
      {"3", {2, 5}, {2, 5, 12}},
      {"1d", {11}, {11}},
      {"1D", {11}, {11}},
      {"3D", {}, {12}},
      {"1w", {13}, {13}},
      {"1W", {13}, {13}},
      {"1M", {14}, {14}},
      {"1m", {1}, {1}},
      {"1H", {6}, {6}},
      {"100", {}, {}},
      {"100t", {}, {}},
      {"10", {}, {}},
      {" 5", {}, {}},
      {"5mm", {}, {}},
      {"5 m", {}, {}},
      {"m", {}, {}},
      {"5\xC3\xA9", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter_timeframe_codes(0, c.text), c.rithmic) << '"' << c.text << '"';
    EXPECT_EQ(filter_timeframe_codes(1, c.text), c.hyperliquid) << '"' << c.text << '"';
  }
  EXPECT_EQ(filter_timeframe_codes(0, "").size(), 13U);
  EXPECT_EQ(filter_timeframe_codes(1, "").size(), 14U);
}

TEST(TimeframeFilter, HighlightPrefersTheExactShortCodeThenTheCurrentCadence) {
  struct Case {
    std::string text;
    std::uint8_t current;
    std::size_t row;
  };
  const std::vector<Case> cases{
      {"5m", 1, 0},  // the one kept row
      {"1", 11, 4},  // no exact code: the current cadence's row
      {"1", 3, 0},   // the current cadence was not kept
      {"15", 4, 0},  // 15m is the only match, and current
      {"", 6, 5},    // everything kept: the current row
      {"5M", 3, 0},  // nothing kept
      {"1h", 1, 0},
  };
  for (const Case& c : cases) {
    const Codes kept = filter_timeframe_codes(0, c.text);
    EXPECT_EQ(timeframe_filter_highlight(kept, c.text, c.current), c.row) << '"' << c.text << '"';
  }
}

TEST(TimeframeFilter, SurfaceReadsItsTimeframeInputAndMovesItsHighlight) {
  testing::Pane pane(testing::hyperliquid_market(), std::nullopt, 11);
  auto type = [&](std::string_view text) {
    pane.state().timeframe_input.update(
        [&](native_ui::InputState& input, native_ui::InputState::Context& icx) {
          input.set_text(text, icx);
        });
    return pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.highlighted_row = 99;
      s.refresh_timeframe_filter(cx);
      return s.filter_timeframes(cx);
    });
  };
  EXPECT_EQ(type("3"), (Codes{2, 5, 12}));
  EXPECT_EQ(pane.state().highlighted_row, 0U);
  EXPECT_EQ(type("1"), (Codes{1, 4, 6, 10, 11, 13, 14}));
  EXPECT_EQ(pane.state().highlighted_row, 4U);  // 1 Day, the pane's cadence
  EXPECT_EQ(type("3D"), (Codes{12}));
  EXPECT_EQ(pane.state().highlighted_row, 0U);
  EXPECT_TRUE(type("x").empty());
  EXPECT_EQ(pane.state().highlighted_row, 0U);
}

}  // namespace
}  // namespace torvelane::workspace_surface
