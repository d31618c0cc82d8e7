/*
 * Follows the chart view from an empty view, through publications of bars, to navigation,
 * crosshair mode, theme and price format. Most tests build ReplayBar vectors, turn them into a
 * publication with publication_of or take the fixture snapshot, hand that to make_with_publication
 * and then read the view's fields and its engine directly. Bars land both in the view's
 * primary_rows and in the engine's series, and the two are counted apart because they can differ
 * in length. Series id 0 is the primary price series here, while the volume series is found
 * through volume_series.
 */
#include "chart_integration/chart_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart_integration/fixture_replay.hpp"
#include "test_bars.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::PriceScaleKind;
using lumetracharts::engine::SeriesRecord;
using lumetracharts::engine::SeriesType;
using testing::test_bar_definition;
using testing::test_bars;
using testing::test_instrument;

// EXPECT_NE records a missing series but does not end the function, so the id must be one the
// engine holds before the pointer is dereferenced. The tests fetch the record again after changing
// the view instead of keeping the reference.
const SeriesRecord& record(const LumetraChartView& view, SeriesId id) {
  const SeriesRecord* found = view.engine.find_series(id);
  EXPECT_NE(found, nullptr);
  return *found;
}

// Counts a series' rows by the length of its time index in the engine, which can be smaller than
// primary_rows once the row limit applies.
std::uint64_t engine_rows(const LumetraChartView& view, SeriesId id) {
  return view.engine.data.series_view_or_empty(id).time_index().row_count();
}

// Wraps bars in a publication that is not live, with the test instrument and bar definition unless
// a case brings its own. The input must pass build_publication: a refusal is reported with its
// text, but EXPECT_TRUE lets the function carry on to the dereference.
ChartPublication publication_of(std::vector<ReplayBar> bars,
                                InstrumentIdentity instrument = test_instrument(),
                                BarDefinition definition = test_bar_definition()) {
  auto built = build_publication(std::move(instrument), false, std::move(definition), 1, std::move(bars));
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  return std::move(*built);
}

// Bars whose four prices are the given mantissas, in a consistent order.
std::vector<ReplayBar> bars_with_prices(const std::vector<std::int64_t>& mantissas) {
  std::vector<ReplayBar> bars = test_bars(1, mantissas.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    CanonicalBar& bar = bars[i].bar;
    // One value for all four prices keeps low at or below, and high at or above, open and close
    // for whatever mantissa a case picks.
    bar.open = bar.high = bar.low = bar.close = mantissas[i];
  }
  return bars;
}

// Without a publication there is no market_host, yet the primary and volume series already exist
// in the engine with their row limits set.
TEST(ChartView, AnEmptyViewHasItsDefaults) {
  LumetraChartView view = LumetraChartView::make(true);
  EXPECT_EQ(view.chart_type, 0);
  EXPECT_EQ(view.display_precision, 2);
  EXPECT_EQ(view.price_decimals, 2);
  EXPECT_TRUE(view.legend_title.empty());
  EXPECT_TRUE(view.layout_dirty);
  EXPECT_EQ(view.cursor_style, 2);
  EXPECT_EQ(view.view_revision, 0U);
  EXPECT_FALSE(view.market_host.has_value());
  EXPECT_TRUE(view.frame_cache.panes.empty());

  const SeriesRecord& volume = record(view, view.volume_series);
  EXPECT_NE(view.volume_series, 0U);
  EXPECT_EQ(volume.series_type, SeriesType::Histogram);
  EXPECT_FALSE(volume.options.visible);
  EXPECT_TRUE(volume.options.histogram_updown);
  EXPECT_EQ(volume.options.title, "Volume");
  EXPECT_FALSE(volume.options.countdown_visible);
  EXPECT_EQ(volume.price_scale.kind, PriceScaleKind::Default);
  EXPECT_EQ(volume.row_limit.max_rows, VIEW_BAR_LIMIT);
  EXPECT_EQ(record(view, 0).row_limit.max_rows, VIEW_BAR_LIMIT);
  // The volume series sits on the default scale, whose margins of 0.8 above and 0.0 below leave it
  // the lowest fifth of the pane: 1 - 0.8 - 0.0 = 0.2.
  EXPECT_DOUBLE_EQ(view.engine.panes.front().default_scale.top_margin(), 0.8);
  EXPECT_DOUBLE_EQ(view.engine.panes.front().default_scale.bottom_margin(), 0.0);
  EXPECT_EQ(view.engine.options.options().layout.font_family, "HK Grotesk, sans-serif");

  // With no market host to take it, the delta from sequence 1 to 2 comes back to the caller inside
  // a variant. The status stays at its default and the queue has nothing to apply.
  auto handed_back = view.enqueue_market_update(ReplayDelta{testing::test_bar(2), 1, 2});
  ASSERT_TRUE(handed_back.has_value());
  EXPECT_EQ(handed_back->index(), 1U);
  EXPECT_EQ(view.market_data_status(), ChartMarketStatus{});
  EXPECT_EQ(view.apply_queued_market_updates(), MarketUpdateKind::None);
}

TEST(ChartView, AViewOfTheFixturePublicationShowsItsBars) {
  auto fixture = fixture_replay_snapshot(300);
  ASSERT_TRUE(fixture);
  LumetraChartView view = LumetraChartView::make_with_publication(*fixture, false);
  EXPECT_EQ(view.legend_title,
            fixture->instrument.symbol + " \u00B7 1m \u00B7 " + fixture->instrument.venue_id);
  // The primary rows, both engine series and the provenance must agree on the count, as 300 bars
  // need no trimming.
  EXPECT_EQ(view.primary_rows.size(), 300U);
  EXPECT_EQ(engine_rows(view, 0), 300U);
  EXPECT_EQ(engine_rows(view, view.volume_series), 300U);
  EXPECT_EQ(record(view, 0).options.title, fixture->instrument.symbol);
  EXPECT_EQ(view.provenance.size(), 300U);
  ASSERT_TRUE(view.market_host.has_value());
  EXPECT_FALSE(view.market_data_status().stale);
  EXPECT_DOUBLE_EQ(view.primary_rows.time.front(),
                   static_cast<double>(fixture->batch.bars().front().bar.open_time));
  // The rows hold prices, not mantissas: with a price_factor of 100, a close of 18368 would read
  // 183.68.
  EXPECT_DOUBLE_EQ(view.primary_rows.close.back(),
                   static_cast<double>(fixture->batch.bars().back().bar.close) / view.price_factor);
  // The primary scale's series show the fixture's two decimals.
  EXPECT_EQ(record(view, 0).options.price_format.precision, 2U);
  EXPECT_DOUBLE_EQ(record(view, 0).options.price_format.min_move, 0.01);
}

TEST(ChartView, BarsBeyondTheRowLimitStayInThePrimaryRowsOnly) {
  auto fixture = fixture_replay_snapshot(10000);
  ASSERT_TRUE(fixture);
  LumetraChartView view = LumetraChartView::make_with_publication(*fixture, true);
  EXPECT_EQ(view.primary_rows.size(), 10000U);
  // The engine's counts are only bounded from above, while the provenance must hold exactly
  // VIEW_BAR_LIMIT entries, so the snapshot needs at least that many bars.
  EXPECT_LE(engine_rows(view, 0), VIEW_BAR_LIMIT);
  EXPECT_LE(engine_rows(view, view.volume_series), VIEW_BAR_LIMIT);
  EXPECT_EQ(view.provenance.size(), VIEW_BAR_LIMIT);
}

TEST(ChartView, SubSecondBarTimesInstallAsTheirWholeOpenSecond) {
  // Trade-count bars carry their last trade's time.
  std::vector<ReplayBar> bars = test_bars(1, 3);
  for (ReplayBar& bar : bars) {
    // Moves the trade time a quarter of a second on, in nanoseconds, and leaves open_time at its
    // whole second, which is what the rows must show.
    bar.bar.exchange_timestamp += 250'000'000;
    // The provenance carries the same exchange time as the bar, so both move together.
    bar.provenance.exchange_nanos = bar.bar.exchange_timestamp;
  }
  // The bars go in as a copy because the loop below still compares the rows with them.
  LumetraChartView view = LumetraChartView::make_with_publication(publication_of(bars), false);
  ASSERT_EQ(view.primary_rows.size(), 3U);
  EXPECT_EQ(engine_rows(view, 0), 3U);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(view.primary_rows.time[i], static_cast<double>(bars[i].bar.open_time));
}

TEST(ChartView, DisplayPrecisionAndLegendTitle) {
  struct PrecisionCase {
    const char* name;
    std::uint8_t scale;
    std::vector<std::int64_t> mantissas;
    std::uint8_t expected;
  };
  // The value that needs the most decimals decides. At scale 4, 123450 is 12.345 and 123400 is
  // 12.34, so three are shown; at scale 5, 123001 is 1.23001 and needs all five. Trailing zeros
  // are not always dropped: 10 and 20 at scale 1 keep one decimal.
  const std::vector<PrecisionCase> precisions = {
      {"scale 0", 0, {123, 124}, 0},
      {"scale 4, one value needs three", 4, {123450, 123400}, 3},
      {"scale 5, closes end in 000", 5, {100000, 123000}, 2},
      {"scale 5, one value needs five", 5, {100000, 123001}, 5},
      {"scale 1", 1, {10, 20}, 1},
  };
  for (const PrecisionCase& c : precisions) {
    SCOPED_TRACE(c.name);
    InstrumentIdentity instrument = test_instrument();
    instrument.price_scale = c.scale;
    EXPECT_EQ(display_price_precision(publication_of(bars_with_prices(c.mantissas), instrument)), c.expected);
  }

  struct TitleCase {
    std::optional<std::uint32_t> trade_count;
    std::optional<std::uint32_t> months;
    std::uint32_t seconds;
    const char* venue;
    const char* expected;
  };
  // An interval takes the largest unit that divides it: 172800 seconds give 2D and 7200 give 2h,
  // but 90 is no whole number of minutes and stays 90s. The mixed-case venue gets a fixed
  // spelling, while one extra letter makes it a different id that is shown as given.
  const std::vector<TitleCase> titles = {
      {std::nullopt, std::nullopt, 60, "XNYS", "ABC \u00B7 1m \u00B7 XNYS"},
      {std::nullopt, std::nullopt, 86400 * 2, "XNYS", "ABC \u00B7 2D \u00B7 XNYS"},
      {std::nullopt, std::nullopt, 7200, "RiThMiC", "ABC \u00B7 2h \u00B7 Rithmic"},
      {std::nullopt, std::nullopt, 90, "rithmics", "ABC \u00B7 90s \u00B7 rithmics"},
      {std::nullopt, 3, 0, "XNYS", "ABC \u00B7 3M \u00B7 XNYS"},
      {500, std::nullopt, 0, "XNYS", "ABC \u00B7 500t \u00B7 XNYS"},
  };
  for (const TitleCase& c : titles) {
    SCOPED_TRACE(c.expected);
    InstrumentIdentity instrument = test_instrument();
    instrument.venue_id = c.venue;
    BarDefinition definition = test_bar_definition();
    // All three span fields are overwritten, so nothing of the test definition's own span can
    // reach the title.
    definition.trade_count = c.trade_count;
    definition.calendar_months = c.months;
    definition.interval_seconds = c.seconds;
    EXPECT_EQ(publication_legend_title(publication_of(test_bars(1, 2), instrument, definition)), c.expected);
  }
}

TEST(ChartView, NavigationAndCrosshairMode) {
  LumetraChartView view = LumetraChartView::make_with_publication(publication_of(test_bars(1, 50)), true);
  // A stand-by pane in the cache and a cleared dirty flag show whether the next calls invalidate
  // the layout or leave it alone.
  view.frame_cache.panes.resize(1);
  view.layout_dirty = false;
  // A range whose ends are equal is refused before anything changes: the cached pane stays and the
  // initial fit is still open.
  EXPECT_FALSE(view.set_visible_time_range(5'000'000'000, 5'000'000'000));
  EXPECT_EQ(view.frame_cache.panes.size(), 1U);
  EXPECT_FALSE(view.initial_fit_done);
  // The bounds are nanoseconds, here 1200 seconds apart. An accepted range drops the cached panes,
  // asks for a new layout and counts as the initial fit.
  EXPECT_TRUE(view.set_visible_time_range(1'700'000'600'000'000'000, 1'700'001'800'000'000'000));
  EXPECT_TRUE(view.frame_cache.panes.empty());
  EXPECT_TRUE(view.layout_dirty);
  EXPECT_TRUE(view.initial_fit_done);

  EXPECT_FALSE(view.set_crosshair_mode(4));
  // Setting the mode that is already active returns false, just like the unsupported mode 4, so
  // true means that the mode changed.
  EXPECT_FALSE(view.set_crosshair_mode(view.engine.crosshair_mode()));
  // Picks a mode that differs from the current one whatever the default is.
  const std::uint8_t other = view.engine.crosshair_mode() == 1 ? 2 : 1;
  EXPECT_TRUE(view.set_crosshair_mode(other));
  EXPECT_EQ(view.engine.crosshair_mode(), other);
  // The time range and the mode were both accepted, yet the count is 1: not every successful call
  // adds to view_revision.
  EXPECT_EQ(view.view_revision, 1U);

  const std::uint64_t revision = view.engine.revision();
  view.apply_theme(false);
  EXPECT_FALSE(view.dark);
  EXPECT_GT(view.engine.revision(), revision);
  // A theme change advances the engine's revision, and the frame generation has to end level with
  // it; the view's own view_revision does not move.
  EXPECT_EQ(view.engine.generations().frame_generation, view.engine.revision());
  EXPECT_EQ(view.view_revision, 1U);
}

TEST(ChartView, PriceFormatFollowsTheOverrideOnThePrimaryScale) {
  LumetraChartView view = LumetraChartView::make_with_publication(publication_of(test_bars(1, 5)), true);
  const SeriesId overlay = view.engine.add_series(SeriesType::Line);
  // The override is a plain field, so apply_price_format has to run after each assignment for the
  // series to pick it up. The smallest move follows as ten to the minus precision, 1e-8 for 8.
  view.precision_override = 8;
  view.apply_price_format();
  EXPECT_EQ(record(view, 0).options.price_format.precision, 8U);
  EXPECT_DOUBLE_EQ(record(view, 0).options.price_format.min_move, 1e-8);
  // A series on the same scale follows; the volume series on its own scale
  // keeps its volume format.
  EXPECT_EQ(record(view, overlay).options.price_format.precision, 8U);
  EXPECT_NE(record(view, view.volume_series).options.price_format.precision, 8U);
  // Zero is a real override and not a sign for none: it gives no decimals and a smallest move of
  // 1.
  view.precision_override = 0;
  view.apply_price_format();
  EXPECT_EQ(record(view, 0).options.price_format.precision, 0U);
  EXPECT_DOUBLE_EQ(record(view, 0).options.price_format.min_move, 1.0);
}

}  // namespace
}  // namespace torvelane::chart_integration
