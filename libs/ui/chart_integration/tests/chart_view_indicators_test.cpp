/*
 * Checks how a chart view adds, restores, hides and removes indicators, first through its own
 * methods and then through the actions of legend rows. An indicator is a numeric kind that creates
 * one or more output series, and the id of the first output names the whole instance. Volume
 * differs: its series exists from the start and is only shown or hidden. The tests also follow
 * view_revision, which rises with a successful change and stays put when a call is refused or
 * changes nothing.
 */
#include <gtest/gtest.h>

#include <vector>

#include "chart_integration/chart_view.hpp"
#include "test_bars.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::SeriesRecord;

// If the publication cannot be built, the error's text is added to the failure message.
LumetraChartView view_with_bars() {
  auto built = build_publication(testing::test_instrument(), false, testing::test_bar_definition(), 1,
                                 testing::test_bars(1, 60));
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return LumetraChartView::make_with_publication(*built, true);
}

// The engine's list can still hold records of removed series, marked as such, so its size alone
// would count too many.
std::size_t live_series(const LumetraChartView& view) {
  std::size_t count = 0;
  for (const SeriesRecord& record : view.engine.series())
    count += record.removed ? 0 : 1;
  return count;
}

// An id that the engine no longer knows counts as not visible, so a caller that must tell hidden
// from removed has to ask find_series as well.
bool visible(const LumetraChartView& view, SeriesId id) {
  const SeriesRecord* record = view.engine.find_series(id);
  return record != nullptr && record->options.visible;
}

TEST(ChartViewIndicators, KeysParseExactly) {
  // Matching is on the whole key: a capital letter, a trailing space or an extra character gives
  // 255, the unknown code.
  const std::pair<std::string_view, std::uint8_t> cases[] = {
      {"volume", 0}, {"vwap", 1},      {"sma", 2},    {"ema", 3},  {"ema_ribbon", 4},
      {"wma", 5},    {"bollinger", 6}, {"rsi", 7},    {"macd", 8}, {"stochastic", 9},
      {"atr", 10},   {"EMA", 255},     {"ema ", 255}, {"", 255},   {"ema_ribbon2", 255},
  };
  for (const auto& [key, code] : cases) {
    EXPECT_EQ(LumetraChartView::parse_indicator_kind(key), code) << key;
    // The unknown code has no key to go back to, so only real kinds are checked in both
    // directions.
    if (code != UNKNOWN_INDICATOR) {
      EXPECT_EQ(LumetraChartView::indicator_kind_key(code), key);
    }
  }
}

TEST(ChartViewIndicators, EveryKindAddsItsOutputsAndListsOnce) {
  // Pairs of kind code and number of outputs. Kind 0, volume, is missing because it creates no
  // series; VolumeIsShownNotCreated covers it.
  const std::pair<std::uint8_t, std::size_t> kinds[] = {{1, 1}, {2, 1}, {3, 1}, {4, 5}, {5, 1},
                                                        {6, 3}, {7, 1}, {8, 3}, {9, 2}, {10, 1}};
  for (const auto& [code, outputs] : kinds) {
    LumetraChartView view = view_with_bars();
    const std::size_t before = live_series(view);
    auto added = view.add_indicator(code);
    ASSERT_TRUE(added) << int{code};
    EXPECT_EQ(added->size(), outputs) << int{code};
    // At least, not exactly: a kind may add further series besides the outputs it reports.
    EXPECT_GE(live_series(view), before + outputs) << int{code};
    // An instance is listed once however many outputs it has, so the ribbon's five lines make one
    // entry.
    EXPECT_EQ(view.active_indicators(), (std::vector<ActiveIndicator>{{true, code}})) << int{code};
    // One call raises the revision by one, not by one for each output.
    EXPECT_EQ(view.view_revision, 1U);
    EXPECT_TRUE(view.has_non_primary_series());
  }
}

TEST(ChartViewIndicators, WithoutMarketDataNothingIsAdded) {
  LumetraChartView view = LumetraChartView::make(true);
  for (std::uint8_t code = 0; code < INDICATOR_KIND_COUNT; ++code) {
    auto added = view.add_indicator(code);
    ASSERT_FALSE(added);
    // Without data the error is the unknown code even for valid kinds. With data, a kind that
    // cannot be built returns its own code, as the next test shows.
    EXPECT_EQ(added.error(), UNKNOWN_INDICATOR);
  }
  const ActiveIndicator entries[] = {{true, 2}};
  EXPECT_EQ(view.restore_indicators(entries), UNKNOWN_INDICATOR);
  // Restoring an empty list has nothing to build, so it succeeds even without data.
  EXPECT_EQ(view.restore_indicators({}), INDICATORS_RESTORED);
  EXPECT_EQ(view.view_revision, 0U);
  EXPECT_FALSE(view.has_non_primary_series());
}

TEST(ChartViewIndicators, AKindWithoutOutputsFailsWithItsCode) {
  LumetraChartView view = view_with_bars();
  (void)view.engine.remove_series(view.volume_series);
  const std::size_t before = live_series(view);
  // Kind 1, the VWAP, is fed by the volume series that was just removed, so it has no output to
  // give.
  auto added = view.add_indicator(1);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), 1);
  // The failed attempt must leave no half-built series behind and no new revision.
  EXPECT_EQ(live_series(view), before);
  EXPECT_EQ(view.view_revision, 0U);
}

TEST(ChartViewIndicators, VolumeIsShownNotCreated) {
  LumetraChartView view = view_with_bars();
  // The second round asks for what is already shown. It still succeeds with the same series id and
  // raises the revision again, but must not add a second entry to the list.
  for (std::uint64_t round = 1; round <= 2; ++round) {
    auto added = view.add_indicator(0);
    ASSERT_TRUE(added);
    EXPECT_EQ(*added, std::vector<SeriesId>{view.volume_series});
    EXPECT_TRUE(view.volume_overlay_shown);
    EXPECT_TRUE(visible(view, view.volume_series));
    EXPECT_EQ(view.view_revision, round);
  }
  EXPECT_EQ(view.active_indicators(), (std::vector<ActiveIndicator>{{true, 0}}));
}

TEST(ChartViewIndicators, RestoreKeepsHiddenEntriesHiddenInSeriesOrder) {
  LumetraChartView view = view_with_bars();
  // Volume stands second here but comes first in the result, because the list follows the order of
  // the series and not the order of the entries.
  const ActiveIndicator entries[] = {{false, 2}, {true, 0}, {false, 8}};
  ASSERT_EQ(view.restore_indicators(entries), INDICATORS_RESTORED);
  // The volume series was created with the view, before the indicators.
  EXPECT_EQ(view.active_indicators(), (std::vector<ActiveIndicator>{{true, 0}, {false, 2}, {false, 8}}));
  EXPECT_TRUE(visible(view, view.volume_series));

  // Volume takes a different path from kinds that create series, so its hidden state is checked
  // separately.
  LumetraChartView hidden_volume = view_with_bars();
  const ActiveIndicator volume_only[] = {{false, 0}};
  ASSERT_EQ(hidden_volume.restore_indicators(volume_only), INDICATORS_RESTORED);
  EXPECT_EQ(hidden_volume.active_indicators(), (std::vector<ActiveIndicator>{{false, 0}}));
  EXPECT_FALSE(visible(hidden_volume, hidden_volume.volume_series));
}

TEST(ChartViewIndicators, VisibilityFollowsTheTarget) {
  LumetraChartView view = view_with_bars();
  auto bands = view.add_indicator(6);
  ASSERT_TRUE(bands);
  const SeriesId instance = bands->front();
  const std::uint64_t revision = view.view_revision;

  // Three requests that must change nothing: volume that was not added as an indicator, an id that
  // does not exist and an instance that is already visible.
  EXPECT_FALSE(view.set_indicator_visibility(IndicatorTarget::Volume, 0, true));
  EXPECT_FALSE(view.set_indicator_visibility(IndicatorTarget::Instance, 9999, false));
  EXPECT_FALSE(view.set_indicator_visibility(IndicatorTarget::Instance, instance, true));
  EXPECT_EQ(view.view_revision, revision);

  ASSERT_TRUE(view.set_indicator_visibility(IndicatorTarget::Instance, instance, false));
  // The call named the first output only, yet the middle and outer bands must go with it.
  for (const SeriesId id : *bands)
    EXPECT_FALSE(visible(view, id));
  EXPECT_EQ(view.active_indicators(), (std::vector<ActiveIndicator>{{false, 6}}));
  EXPECT_EQ(view.view_revision, revision + 1);

  // The primary series can be hidden and shown this way, although it is not an indicator and does
  // not appear in the list.
  ASSERT_TRUE(view.set_indicator_visibility(IndicatorTarget::Primary, 0, false));
  EXPECT_FALSE(visible(view, 0));
  ASSERT_TRUE(view.set_indicator_visibility(IndicatorTarget::Primary, 0, true));
}

TEST(ChartViewIndicators, RemoveAllClearsIndicatorsAndHidesVolume) {
  LumetraChartView view = view_with_bars();
  // With no indicator added there is nothing to remove, so the call reports false and leaves the
  // revision at 0.
  EXPECT_FALSE(view.remove_all_indicators());
  EXPECT_EQ(view.view_revision, 0U);

  ASSERT_TRUE(view.add_indicator(0));
  ASSERT_TRUE(view.add_indicator(8));
  ASSERT_TRUE(view.add_indicator(2));
  // The highlight is put on the one series that survives the removal, so it cannot disappear
  // merely because its series did.
  view.engine.highlight_series(view.volume_series);
  ASSERT_TRUE(view.remove_all_indicators());
  EXPECT_FALSE(view.engine.series_highlight().has_value());
  EXPECT_FALSE(view.volume_overlay_shown);
  EXPECT_FALSE(visible(view, view.volume_series));
  EXPECT_NE(view.engine.find_series(view.volume_series), nullptr);
  // What remains is the primary series and the hidden volume series.
  EXPECT_EQ(live_series(view), 2U);
  EXPECT_TRUE(view.active_indicators().empty());
  EXPECT_FALSE(view.has_non_primary_series());
  EXPECT_FALSE(view.remove_all_indicators());
}

TEST(ChartViewIndicators, LabelSwitchesReachNewIndicatorsButNeverThePrimary) {
  LumetraChartView view = view_with_bars();
  // In order, the switches are title, last value and price line, as the checks on the new
  // indicator show. They are set before the indicator exists, so it has to pick them up when it is
  // created.
  view.set_series_label_visibility(false, true, false);
  EXPECT_EQ(view.view_revision, 1U);
  // Setting the same values again is not a change, so the revision stays at 1.
  view.set_series_label_visibility(false, true, false);
  EXPECT_EQ(view.view_revision, 1U);

  auto sma = view.add_indicator(2);
  ASSERT_TRUE(sma);
  const SeriesRecord* line = view.engine.find_series(sma->front());
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->options.title_visible);
  EXPECT_TRUE(line->options.last_value_visible);
  EXPECT_FALSE(line->options.price_line_visible);
  const SeriesRecord* primary = view.engine.find_series(0);
  // Title and price line were switched off, so the primary series would show it here if the
  // switches reached it.
  EXPECT_TRUE(primary->options.title_visible);
  EXPECT_TRUE(primary->options.price_line_visible);
}

}  // namespace
}  // namespace torvelane::chart_integration

namespace torvelane::chart_integration {
namespace {

TEST(ChartViewLegendRows, RowButtonsRemoveShowAndHide) {
  LumetraChartView view = view_with_bars();
  ASSERT_TRUE(view.add_indicator(0));
  auto macd = view.add_indicator(8);
  ASSERT_TRUE(macd);
  const SeriesId instance = macd->front();
  const std::uint64_t revision = view.view_revision;

  // An action holds the target, the series id, whether to remove and, if not, whether to show.
  // Removing the primary series is refused, and the refusal must not hide it either.
  EXPECT_FALSE(view.on_legend_row_action({IndicatorTarget::Primary, 0, true, false}));
  EXPECT_TRUE(visible(view, 0));
  EXPECT_EQ(view.view_revision, revision);

  // The row names the instance; visibility goes to all of its outputs.
  ASSERT_TRUE(view.on_legend_row_action({IndicatorTarget::Instance, instance, false, false}));
  for (const SeriesId id : *macd)
    EXPECT_FALSE(visible(view, id));
  ASSERT_TRUE(view.on_legend_row_action({IndicatorTarget::Instance, instance, false, true}));
  for (const SeriesId id : *macd)
    EXPECT_TRUE(visible(view, id));

  // Removing the volume row only hides the series, which stays in the engine because other
  // indicators may be computed from it.
  ASSERT_TRUE(view.on_legend_row_action({IndicatorTarget::Volume, view.volume_series, true, false}));
  EXPECT_FALSE(view.volume_overlay_shown);
  EXPECT_FALSE(visible(view, view.volume_series));
  EXPECT_NE(view.engine.find_series(view.volume_series), nullptr);
  const std::uint64_t after_volume = view.view_revision;
  // The row is already gone, so a repeated removal is refused and does not raise the revision.
  EXPECT_FALSE(view.on_legend_row_action({IndicatorTarget::Volume, view.volume_series, true, false}));
  EXPECT_EQ(view.view_revision, after_volume);

  ASSERT_TRUE(view.on_legend_row_action({IndicatorTarget::Instance, instance, true, false}));
  // Unlike volume, an indicator's outputs are really removed, so their ids no longer lead to a
  // record.
  for (const SeriesId id : *macd)
    EXPECT_EQ(view.engine.find_series(id), nullptr) << id;
  EXPECT_EQ(view.view_revision, after_volume + 1);
  EXPECT_FALSE(view.on_legend_row_action({IndicatorTarget::Instance, instance, true, false}));
  EXPECT_TRUE(view.active_indicators().empty());
}

TEST(ChartViewLegendRows, IndicatorRowActionsTouchOnlyTheNamedInstance) {
  // Ids that are not an instance: the primary series, the volume series that
  // feeds the VWAP, a later output of the MACD, an id never given out.
  struct Case {
    const char* name;
    bool remove;
  };
  for (const Case c : {Case{"primary", true}, Case{"volume", true}, Case{"later output", true},
                       Case{"later output", false}, Case{"unknown", true}, Case{"unknown", false}}) {
    SCOPED_TRACE(::testing::Message() << c.name << (c.remove ? " remove" : " hide"));
    LumetraChartView view = view_with_bars();
    ASSERT_TRUE(view.add_indicator(0));
    auto vwap = view.add_indicator(1);
    auto macd = view.add_indicator(8);
    ASSERT_TRUE(vwap && macd);
    const std::string_view name = c.name;
    // "later output" picks the second MACD line. It belongs to an instance but does not name it,
    // since only the first output's id does. 9999 stands for an id that was not given out.
    const SeriesId id = name == "primary"   ? 0
                        : name == "volume"  ? view.volume_series
                        : name == "unknown" ? 9999
                                            : (*macd)[1];
    const std::size_t before = live_series(view);
    const std::uint64_t revision = view.view_revision;
    EXPECT_FALSE(view.on_legend_row_action({IndicatorTarget::Instance, id, c.remove, false}));
    EXPECT_EQ(live_series(view), before);
    EXPECT_EQ(view.view_revision, revision);
    // Visibility is checked series by series because an unchanged count would not reveal that a
    // refused action had hidden one of them.
    for (const SeriesId kept :
         {SeriesId{0}, view.volume_series, vwap->front(), (*macd)[0], (*macd)[1], (*macd)[2]})
      EXPECT_TRUE(visible(view, kept)) << kept;
  }
}

}  // namespace
}  // namespace torvelane::chart_integration
