/*
 * Checks the texts and styles of axis labels: bar countdowns, prices, crosshair times, bold flags
 * and contrast colours. Most helpers read what they need from the engine, such as series data and
 * options, the scale's mode, the clock and the host's formatter callbacks. The order in which
 * these sources are asked decides the text, so the tests change one source at a time on the same
 * engine.
 */
#include "lumetracharts_engine/axis_labels.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"

namespace lumetracharts::engine {
namespace {

// Negative times are held at zero, hours appear from 3600 seconds, and from a day on the minutes
// are dropped: 190800 is 2 * 86400 + 5 * 3600. The last exact text is one second short of 10000
// days.
TEST(AxisLabels, CountdownTextsAtTheirLimits) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{-5, "00:00"},        {59, "00:59"},    {3599, "59:59"},   {3600, "01:00:00"},
                        {86399, "23:59:59"},  {86400, "1d 0h"}, {190800, "2d 5h"}, {863999999, "9999d 23h"},
                        {864000000, "9999d+"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(format_countdown_seconds(c.seconds), c.text);
  }
}

// The last bar opens at 1200 and the gap is 60, so it closes at 1260 and 30 seconds remain at
// 1230. Past the close the count runs on in whole gaps: 1260 starts again at 60, and 1275 is 15
// seconds into the next one.
TEST(AxisLabels, CountdownUsesTheMedianGapOfTheLastBars) {
  ChartEngine e(1024, 640, 1);
  testing::set_bars(e, 0, testing::make_bars(21, 0, 60));  // last bar at 1200
  EXPECT_EQ(e.bar_close_countdown(0, 1230), 30);
  EXPECT_EQ(e.bar_close_countdown(0, 1260), 60);
  EXPECT_EQ(e.bar_close_countdown(0, 1275), 45);
  EXPECT_FALSE(format_countdown(e, 0));  // no clock yet
  e.set_now(1230);
  EXPECT_EQ(format_countdown(e, 0), "00:30");

  // One odd gap among the last ten does not move the median.
  const std::vector<double> t{0, 60, 120, 180, 240, 900, 960, 1020, 1080, 1140, 1200}, v(11, 1.0);
  ASSERT_TRUE(e.set_series_data(0, t, v, v, v, v));
  EXPECT_EQ(e.bar_close_countdown(0, 1230), 30);

  // A single bar has no gap to measure, so there is no countdown.
  const std::vector<double> one{60}, price{1};
  ASSERT_TRUE(e.set_series_data(0, one, price, price, price, price));
  EXPECT_FALSE(e.bar_close_countdown(0, 100));
}

TEST(AxisLabels, ScaleAndSeriesLabelsFallBackInTheirOwnOrders) {
  ChartEngine e(1024, 640, 1);
  const core::PriceScale& scale = e.panes[0].right_scale;
  const SeriesRecord& main = e.series()[0];
  // The creation default format defers: the engine's default format answers.
  EXPECT_EQ(format_scale_price_label(e, 0, PriceScaleKind::Right, 0, scale, 1234.5), "1,234.50");

  e.price_formatter = [](double) { return std::optional<std::string>("host"); };
  testing::edit_options(e, 0, [](SeriesOptions& o) {
    o.price_format.precision = 1;
    o.price_format.min_move = 0.1;
  });
  // The scale label asks the series' own format before the host, while the series label on the
  // next line asks the host first.
  EXPECT_EQ(format_scale_price_label(e, 0, PriceScaleKind::Right, 0, scale, 1234.5), "1,234.5");
  EXPECT_EQ(format_series_price_label(e, main, scale, 1234.5), "host");

  // A custom format without a callback falls back to the host, then the default.
  testing::edit_options(e, 0, [](SeriesOptions& o) { o.price_format.type = core::PriceFormatType::custom; });
  EXPECT_EQ(format_scale_price_label(e, 0, PriceScaleKind::Right, 0, scale, 2), "host");
  e.price_formatter = nullptr;
  EXPECT_EQ(format_series_price_label(e, main, scale, 2), "2.00");

  // Percentage wins over every format.
  testing::edit_options(e, 0, [](SeriesOptions& o) { o.price_format.type = core::PriceFormatType::volume; });
  e.panes[0].right_scale.set_mode(core::PriceScaleMode::Percentage);
  EXPECT_EQ(format_scale_price_label(e, 0, PriceScaleKind::Right, 0, e.panes[0].right_scale, 12.5), "12.50%");
  EXPECT_EQ(price_scale_base(e, 0, PriceScaleKind::Right, 0), 100);
}

// The base is the number of minimum moves in one unit, 1 / 0.25 = 4, held between 1 and 10^15.
// Without a series on the scale, or in a percentage or indexed mode, it is 100.
TEST(AxisLabels, PriceScaleBaseFromTheMinimumMove) {
  struct Case {
    double min_move;
    std::int64_t base;
  };
  const Case cases[] = {{0.25, 4}, {0.001, 1000}, {3, 1}, {1e-20, 1000000000000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_move);
    ChartEngine e(1024, 640, 1);
    testing::edit_options(e, 0, [&](SeriesOptions& o) { o.price_format.min_move = c.min_move; });
    EXPECT_EQ(price_scale_base(e, 0, PriceScaleKind::Right, 0), c.base);
  }
  ChartEngine e(1024, 640, 1);
  EXPECT_EQ(price_scale_base(e, 0, PriceScaleKind::Left, 0), 100);  // no series there
  EXPECT_EQ(price_scale_base(e, 3, PriceScaleKind::Right, 0), 100);
  EXPECT_EQ(price_scale_base(e, 0, PriceScaleKind::Overlay, 9), 100);
  e.panes[0].right_scale.set_mode(core::PriceScaleMode::IndexedTo100);
  EXPECT_EQ(price_scale_base(e, 0, PriceScaleKind::Right, 0), 100);
}

TEST(AxisLabels, BoldFlagsOnRegularGridsAndPowersOfTen) {
  std::vector<double> grid;
  for (int i = 0; i <= 10; ++i)
    grid.push_back(0.5 * i);
  // On an even grid with step 0.5 each tenth step is bold, so 0 and 5 are. The uneven list below
  // has no common step, and there the powers of ten, 1 and 10, are picked.
  const auto flags = bold_round_label_flags(grid, true);
  for (std::size_t i = 0; i < grid.size(); ++i)
    EXPECT_EQ(flags[i], i == 0 || i == 10) << grid[i];
  EXPECT_EQ(bold_round_label_flags(std::vector<double>{1, 2, 5, 10}, true),
            (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(bold_round_label_flags(grid, false), std::vector<bool>(grid.size(), false));
}

TEST(AxisLabels, ContrastColourFollowsTheBlendedLuminance) {
  ChartEngine e(1024, 640, 1);
  // The colour is blended with the background before its luminance is judged. Fully transparent
  // yellow therefore counts as the dark background and gets white text, and transparent black on
  // white gets black text.
  EXPECT_EQ(contrast_text_color(e, 0xFFFFFF00u), 0xFFFFFFFFu);  // transparent on dark
  EXPECT_EQ(contrast_text_color(e, 0xF0F0F0FFu), 0x000000FFu);
  ASSERT_TRUE(e.apply_options(R"({"layout":{"background":{"color":"#ffffff"}}})"));
  EXPECT_EQ(contrast_text_color(e, 0x00000000u), 0x000000FFu);
  EXPECT_EQ(contrast_text_color(e, 0x202020FFu), 0xFFFFFFFFu);
}

TEST(AxisLabels, CrosshairTimePrefersTheHostFormatter) {
  ChartEngine e(1024, 640, 1);
  // 86400 seconds is 2 January 1970, so the built-in text has to contain the month.
  const std::string own = format_crosshair_time_label(e, 86400);
  EXPECT_NE(own.find("Jan"), std::string::npos);
  e.time_formatter = [](std::int64_t) { return std::optional<std::string>("t"); };
  EXPECT_EQ(format_crosshair_time_label(e, 86400), "t");
}

}  // namespace
}  // namespace lumetracharts::engine
