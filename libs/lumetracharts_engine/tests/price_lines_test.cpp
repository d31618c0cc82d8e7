/*
 * Checks the horizontal price lines and the pulsing last-price dot that the engine adds on top of
 * a pane's series. A test edits series options or records, builds a frame through the fixture, and
 * picks lines or circles out of the pane's extras list in draw order. Prices are turned into
 * device rows with the same scale that the frame used, so the build has to come before the
 * conversion. The list lives in the engine's cache, and the helpers therefore copy the commands
 * out of it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/series_geometry.hpp"

namespace lumetracharts::engine {
namespace {

// Stands for a missing value in rows and for an unusable price in options.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 20 rising candles on a 1000-pixel plot; the visible range is chosen per test.
struct Lines {
  ChartEngine engine;
  render::RenderFrame frame;

  // The engine takes the size in plot pixels and the scale factor apart from it: with a factor of
  // 2 the same 1000-pixel plot is 2000 device pixels wide.
  explicit Lines(double scale_factor = 1.0) : engine(1000, 600, scale_factor) { testing::load(engine, 20); }
  template <typename Edit>
  void edit(SeriesId id, Edit change) {
    testing::edit_options(engine, id, change);
  }
  // Drops the cached lists before building, so that values written straight into a record or a
  // scale are drawn too. A last_visible of 9 leaves bar 19 to the right of the plot. The returned
  // reference points into the cache and is overwritten by a later build.
  const render::CommandList& extras(std::int64_t last_visible = 19, std::uint64_t pane = 0) {
    engine.time_scale.set_visible_logical_range(0, last_visible, false);
    engine.invalidate_all();
    engine.build_frame(frame);
    return engine.frame_cache.pane_caches[pane].series_extras.list;
  }
  // Scales the price's y by the vertical device ratio and rounds to the nearest row. It
  // dereferences the result of series_price_to_y unchecked, so the price must map on the series'
  // scale, and it reads that scale as it stands: call it after extras().
  std::int32_t y_of(double price, SeriesId id = 0) {
    const double sy =
        compute_frame_metrics(engine.scale_factor(), engine.plot_width, engine.plot_height, 0).sy;
    return static_cast<std::int32_t>(std::lround(sy * *engine.series_price_to_y(id, price)));
  }
};

// Keeps the order of the list, which is what the tests on line order rely on.
std::vector<render::HorizontalLine> horizontal(const render::CommandList& list) {
  std::vector<render::HorizontalLine> out;
  for (const auto& c : list.commands) {
    if (const auto* h = c.get_if<render::HorizontalLine>())
      out.push_back(*h);
  }
  return out;
}

std::vector<render::Circle> circles(const render::CommandList& list) {
  std::vector<render::Circle> out;
  for (const auto& c : list.commands) {
    if (const auto* h = c.get_if<render::Circle>())
      out.push_back(*h);
  }
  return out;
}

TEST(SeriesPriceLine, SourceExtentAndStyle) {
  struct Case {
    const char* name;
    std::int64_t last_visible;
    std::uint8_t extent;
    std::uint8_t source;
    std::uint8_t style;
    bool drawn;
    bool from_zero;
    // The close whose row the line must lie on; it is not read when nothing is drawn.
    double close;
    // The style in the draw command, which is not always the number in the option: option 3 is
    // drawn as 2, option 4 as 1 and the unknown 7 as 0.
    std::uint8_t dash;
  };
  // Closes are 101 + i; the last bar is 19.
  const Case cases[] = {
      {"partial, last bar in view", 19, PRICE_LINE_PARTIAL, 0, 1, true, false, 120.0, 1},
      {"partial, last bar right of the plot", 9, PRICE_LINE_PARTIAL, 0, 1, false, false, 0.0, 0},
      {"full, last bar right of the plot", 9, PRICE_LINE_FULL, 0, 1, true, true, 120.0, 1},
      {"last visible bar", 9, PRICE_LINE_FULL, 1, 1, true, true, 110.0, 1},
      {"large dashed", 19, PRICE_LINE_FULL, 0, 3, true, true, 120.0, 2},
      {"sparse dotted", 19, PRICE_LINE_FULL, 0, 4, true, true, 120.0, 1},
      {"unknown style", 19, PRICE_LINE_FULL, 0, 7, true, true, 120.0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Lines chart;
    chart.edit(0, [&](SeriesOptions& o) {
      o.price_line_extent = k.extent;
      o.price_line_source = k.source;
      o.price_line_style = k.style;
    });
    const auto lines = horizontal(chart.extras(k.last_visible));
    if (!k.drawn) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].y, chart.y_of(k.close));
    // A full line begins at the plot's left edge, a partial one at the last bar. The plot has a
    // scale factor of 1 here, so the bar's x needs only rounding.
    EXPECT_EQ(lines[0].x0, k.from_zero ? 0 : std::lround(chart.engine.time_scale.index_to_x(19)));
    EXPECT_EQ(lines[0].x1, 1000);
    EXPECT_EQ(lines[0].thickness, 1);
    EXPECT_EQ(lines[0].line_style, k.dash);
    // A rising candle's colour, unless the option names another.
    EXPECT_EQ(lines[0].color, 0x089981FFu);
  }
}

TEST(SeriesPriceLine, LastVisibleSourceSkipsWhitespaceAndTakesTheOptionColour) {
  Lines chart;
  const SeriesId line = chart.engine.add_series(SeriesType::Line);
  std::vector<std::int64_t> times;
  core::ColumnVector<double> values;
  for (int i = 0; i < 20; ++i) {
    times.push_back(1200 + 60 * i);
    // Rows 8 and 9 are blank and the view ends at row 9, so the search for the last visible value
    // has to step back to row 7, which holds 50 + 7 = 57.
    values.push_back(i == 8 || i == 9 ? kNaN : 50.0 + i);
  }
  ASSERT_TRUE(chart.engine.data.replace_value_rows(line, times, values));
  chart.engine.commit();
  // Switches off the candles' own price line, which would otherwise be a second line in the list.
  chart.edit(0, [&](SeriesOptions& o) { o.price_line_visible = false; });
  chart.edit(line, [&](SeriesOptions& o) {
    o.price_line_source = 1;
    o.price_line_extent = PRICE_LINE_FULL;
    o.price_line_color = "#112233";
    // The fraction is cut off, not rounded: 2.6 gives a thickness of 2.
    o.price_line_width = 2.6;
  });
  const auto lines = horizontal(chart.extras(9));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].y, chart.y_of(57.0, line));
  EXPECT_EQ(lines[0].color, 0x112233FFu);
  EXPECT_EQ(lines[0].thickness, 2);
}

TEST(SeriesPriceLine, HostLinesFirstThenPriceLineThenBidAndAsk) {
  Lines chart(2.0);
  chart.edit(0, [&](SeriesOptions& o) {
    o.price_line_extent = PRICE_LINE_FULL;
    o.bid_ask_visible = true;
    o.bid = 105.0;
  });
  ASSERT_EQ(chart.engine.add_series_price_line(0, 110.0, 0xAABBCCFFu, 1, 3, "a"), 1u);
  ASSERT_EQ(chart.engine.add_series_price_line(0, 111.0, 0x010203FFu, 5, 0, "b"), 2u);
  // A hidden series keeps its host lines; a line of width 0 is drawn one
  // device row high.
  const SeriesId hidden = chart.engine.add_series(SeriesType::Line);
  testing::set_bars(chart.engine, hidden, testing::make_bars(20));
  chart.edit(hidden, [&](SeriesOptions& o) { o.visible = false; });
  chart.engine.add_series_price_line(hidden, 112.0, 0x445566FFu, 1, 1, "");
  // Written into the record directly, after the add call, so the zero reaches the drawing code as
  // it is.
  ChartEngineTestPeer::record(chart.engine, hidden).price_lines[0].line_width = 0;
  // A line that is switched off and an unknown series take ids too.
  ChartEngineTestPeer::record(chart.engine, 0)
      .price_lines.push_back(
          SeriesPriceLine{"off", 113.0, 0xFFu, 1, 9, false, true, 0, std::nullopt, std::nullopt});
  // This is the fourth call that adds a line, so it returns 4 although series 777 does not exist.
  // The line pushed into the record above did not go through the call and does not advance the
  // count.
  EXPECT_EQ(chart.engine.add_series_price_line(777, 1.0, 0, 1, 0, ""), 4u);

  auto lines = horizontal(chart.extras());
  // Lines "a" and "b", the hidden series' line, the candles' price line and the bid. The ask has
  // no price yet, and the line that is switched off is left out.
  ASSERT_EQ(lines.size(), 5u);
  // Host widths are device pixels, at least the thin-line height (2 at scale 2).
  EXPECT_EQ(lines[0].y, chart.y_of(110.0));
  EXPECT_EQ(lines[0].thickness, 2);
  EXPECT_EQ(lines[0].line_style, 3);
  EXPECT_EQ(lines[1].thickness, 5);
  EXPECT_EQ(lines[2].color, 0x445566FFu);
  EXPECT_EQ(lines[2].thickness, 2);
  EXPECT_EQ(lines[3].y, chart.y_of(120.0));
  EXPECT_EQ(lines[3].thickness, 2);
  EXPECT_EQ(lines[4].y, chart.y_of(105.0));
  EXPECT_EQ(lines[4].color, 0x3E63DDFFu);
  // The right edge in device pixels: 1000 times the scale factor of 2.
  EXPECT_EQ(lines[4].x1, 2000);

  chart.edit(0, [&](SeriesOptions& o) {
    o.ask = 108.0;
    // A colour that cannot be parsed falls back to the default red instead of hiding the line.
    o.ask_color = "not a colour";
  });
  lines = horizontal(chart.extras());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].y, chart.y_of(105.0));
  EXPECT_EQ(lines[5].y, chart.y_of(108.0));
  EXPECT_EQ(lines[5].color, 0xF7525FFFu);

  // Non-finite prices and an unusable scale draw nothing, never the list.
  chart.edit(0, [&](SeriesOptions& o) { o.bid = kNaN; });
  // Six lines less the bid; the ask and the others stay.
  EXPECT_EQ(horizontal(chart.extras()).size(), 5u);
  chart.engine.panes[0].right_scale.set_auto_scale(false);
  // Both ends are 100, so the range has no height and no price can be placed on it. Auto-scaling
  // is off, or the build would replace the range.
  chart.engine.panes[0].right_scale.set_range({100.0, 100.0});
  EXPECT_TRUE(horizontal(chart.extras()).empty());
}

TEST(LastPricePulse, PhaseRadiusAlphaAndColour) {
  struct Case {
    double clock;
    float radius;
    std::uint32_t alpha;
  };
  // At 1300 the halo has grown from radius 4 to 9 and faded from alpha 89 to 44; at 2600 it is
  // back at its start. A clock of -1300 gives the same picture as 1300, so negative times must
  // stay within the cycle as well.
  for (const Case& k :
       {Case{0.0, 4.0f, 89}, Case{1300.0, 9.0f, 44}, Case{-1300.0, 9.0f, 44}, Case{2600.0, 4.0f, 89}}) {
    SCOPED_TRACE(k.clock);
    Lines chart;
    chart.edit(0, [&](SeriesOptions& o) {
      o.price_line_visible = false;
      o.last_price_animation = true;
    });
    chart.engine.animation_clock_ms = k.clock;
    const auto dots = circles(chart.extras());
    // The halo comes first and the solid dot second, so the dot is painted over it.
    ASSERT_EQ(dots.size(), 2u);
    EXPECT_FLOAT_EQ(dots[0].radius, k.radius);
    // The halo has the dot's colour with the last byte, the alpha, replaced by the phase's value.
    EXPECT_EQ(dots[0].fill_color, 0x08998100u | k.alpha);
    EXPECT_EQ(dots[0].border_color, dots[0].fill_color);
    EXPECT_FLOAT_EQ(dots[1].radius, 4.0f);
    EXPECT_EQ(dots[1].fill_color, 0x089981FFu);
    EXPECT_FLOAT_EQ(dots[1].center_x, static_cast<float>(chart.engine.time_scale.index_to_x(19)));
  }
}

TEST(LastPricePulse, FlatCandlePulsesGreenAndFollowsTheClock) {
  Lines chart;
  testing::Bars bars = testing::make_bars(20);
  // Close equals open, and such a bar counts as rising, hence the green below.
  bars.close.back() = bars.open.back();
  testing::set_bars(chart.engine, 0, bars);
  chart.edit(0, [&](SeriesOptions& o) {
    o.price_line_visible = false;
    o.last_price_animation = true;
  });
  ASSERT_EQ(circles(chart.extras()).at(1).fill_color, 0x089981FFu);
  bars.close.back() = bars.open.back() - 1.0;
  testing::set_bars(chart.engine, 0, bars);
  ASSERT_EQ(circles(chart.extras()).at(1).fill_color, 0xF7525FFFu);

  // The clock alone moves the halo.
  chart.engine.animation_clock_ms = 1300.0;
  // Built without invalidating anything, so the engine itself has to notice that the clock
  // changed.
  chart.engine.build_frame(chart.frame);
  EXPECT_FLOAT_EQ(circles(chart.engine.frame_cache.pane_caches[0].series_extras.list).at(0).radius, 9.0f);

  // Only the first visible series is asked: hidden, the main series leaves
  // the choice to a line that does not pulse.
  chart.edit(0, [&](SeriesOptions& o) { o.visible = false; });
  const SeriesId line = chart.engine.add_series(SeriesType::Line);
  testing::set_bars(chart.engine, line, testing::make_bars(20));
  EXPECT_TRUE(circles(chart.extras()).empty());
  chart.edit(line, [&](SeriesOptions& o) { o.last_price_animation = true; });
  // Now the line asks for the animation itself and gets the same pair, halo and dot.
  ASSERT_EQ(circles(chart.extras()).size(), 2u);
  EXPECT_EQ(circles(chart.extras()).at(1).fill_color, PULSE_LINE_COLOR);
}

}  // namespace
}  // namespace lumetracharts::engine
