/*
 * Checks the legend rows that series_legend builds from a chart engine, one for each live series
 * in series order. With a logical index a row describes that position, even where the series has
 * no bar; without one it falls back to the last bar that has values. The tests also cover the
 * scale side shown for a series and which price format turns its numbers into text.
 */
#include "lumetracharts_engine/legend_rows.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

using testing::make_bars;
using testing::set_bars;

const double kNaN = std::nan("");

// Five candles from 1200 (prices 100..104), the last two whitespace.
ChartEngine candles_ending_in_whitespace() {
  ChartEngine e(1024, 640, 1);
  auto b = make_bars(5);
  // NaN in all four prices makes rows 3 and 4 whitespace: they keep their times and logical
  // positions but have no values.
  for (std::size_t i = 3; i < 5; ++i)
    b.open[i] = b.high[i] = b.low[i] = b.close[i] = kNaN;
  set_bars(e, 0, b);
  return e;
}

TEST(SeriesLegend, WithoutAnIndexTheLastRealBarAndTheOneBefore) {
  ChartEngine e = candles_ending_in_whitespace();
  const auto rows = series_legend(e, std::nullopt);
  ASSERT_EQ(rows.size(), 1U);
  const LegendRow& r = rows[0];
  EXPECT_TRUE(r.has_logical);
  EXPECT_EQ(r.logical, 2);
  EXPECT_TRUE(r.has_time);
  EXPECT_EQ(r.time, 1200 + 2 * 60);
  EXPECT_EQ(r.open, (LegendValue{true, 102.0}));
  EXPECT_EQ(r.high, (LegendValue{true, 104.0}));
  EXPECT_EQ(r.low, (LegendValue{true, 100.0}));
  EXPECT_EQ(r.close, (LegendValue{true, 103.0}));
  EXPECT_EQ(r.close_text, "103.00");
  EXPECT_FALSE(r.value.finite);
  EXPECT_EQ(r.value_text, std::nullopt);
  // The close of bar 1. Bar i opens at 100 + i and closes one higher, so bar 2 closes at 103 and
  // bar 1 at 102.
  EXPECT_EQ(r.previous, (LegendValue{true, 102.0}));
  EXPECT_EQ(r.previous_text, "102.00");
  EXPECT_EQ(r.scale_side, "right");
  EXPECT_EQ(r.feature_kind, NO_FEATURE_KIND);
}

TEST(SeriesLegend, AnIndexWithoutARowGivesOnlyTheHeader) {
  ChartEngine e = candles_ending_in_whitespace();
  const SeriesId line = e.add_series(SeriesType::Line);
  // The line starts at the main series' third bar.
  const std::vector<double> t{1320, 1380}, v{7.5, -1234.5};
  ASSERT_TRUE(e.set_series_data(line, t, v, v, v, v).has_value());
  ChartEngineTestPeer::series_order(e).push_back(77);  // not a live series: skipped

  struct Case {
    std::int64_t logical;
    bool main_has_values;
    bool line_has_value;
  };
  // The line's times 1320 and 1380 are logical 2 and 3. Index 1 therefore has a candle but no line
  // point, index 3 has a line point over a whitespace candle, and index 9 lies past all five bars,
  // so even the time is missing.
  for (const Case c : {Case{1, true, false}, Case{3, false, true}, Case{9, false, false}}) {
    SCOPED_TRACE(c.logical);
    const auto rows = series_legend(e, c.logical);
    ASSERT_EQ(rows.size(), 2U);
    for (const LegendRow& r : rows) {
      EXPECT_TRUE(r.has_logical);
      EXPECT_EQ(r.logical, c.logical);
      EXPECT_EQ(r.has_time, c.logical < 5);
    }
    EXPECT_EQ(rows[0].close.finite, c.main_has_values);
    EXPECT_EQ(rows[1].series, line);
    EXPECT_EQ(rows[1].value.finite, c.line_has_value);
    EXPECT_EQ(rows[1].previous.finite, c.line_has_value);
  }
  // Copied out of the row list, because the list is a temporary that ends with this statement.
  const auto at3 = series_legend(e, 3)[1];
  EXPECT_EQ(at3.value_text, "\u22121,234.50");
  EXPECT_EQ(at3.previous_text, "7.50");
  EXPECT_EQ(at3.series_type, SeriesType::Line);
}

TEST(SeriesLegend, ScaleSideAndTextFallbacks) {
  ChartEngine e(1024, 640, 1);
  set_bars(e, 0, make_bars(3));
  OverlayScale overlay;
  overlay.id = 4;
  overlay.name = "vol";
  e.panes[0].overlays.push_back(overlay);
  const auto side = [&](PriceScaleKind kind, std::uint32_t id, std::uint64_t pane) {
    SeriesRecord& main = ChartEngineTestPeer::record(e, 0);
    main.price_scale = {kind, id};
    main.pane = pane;
    return series_legend(e, std::nullopt)[0].scale_side;
  };
  EXPECT_EQ(side(PriceScaleKind::Overlay, 4, 0), "vol");
  EXPECT_EQ(side(PriceScaleKind::Overlay, 5, 0), "");
  EXPECT_EQ(side(PriceScaleKind::Left, 0, 0), "left");
  EXPECT_EQ(side(PriceScaleKind::Default, 0, 0), "");
  // Pane 3 does not exist, so even a right-hand binding has no side to show. The series stays
  // bound this way for the text checks below, which do not need a live pane.
  EXPECT_EQ(side(PriceScaleKind::Right, 0, 3), "");

  // The host formatter stands in only for a series without a format of its own.
  e.price_formatter = [](double p) { return std::optional<std::string>("host " + std::to_string(int(p))); };
  EXPECT_EQ(series_legend(e, 1)[0].close_text, "host 102");
  ASSERT_TRUE(e.parse_price_format(0, R"({"type":"price","precision":3,"min_move":0.001})"));
  EXPECT_EQ(series_legend(e, 1)[0].close_text, "102.000");
}

}  // namespace
}  // namespace lumetracharts::engine
