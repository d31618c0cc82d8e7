// A whole chart frame built by the engine and painted headlessly, kept as
// test-output/chart/overview.png (and overview_2x.png) to be judged by eye,
// with a few pixel facts that break when bodies, wicks, grid or background
// come out wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_render/background_fill.hpp"
#include "lumetracharts_render/render_frame.hpp"
#include "lumetracharts_render_ui/frame_painter.hpp"
#include "test_support.hpp"

namespace lumetracharts::render_ui {
namespace {

namespace ui = torvelane::ui;
using engine::ChartEngine;
using engine::PriceScaleKind;
using engine::SeriesId;
using engine::SeriesType;

constexpr std::size_t ROWS = 3000;
constexpr std::int64_t VISIBLE_BARS = 160;

// A fixed random walk of one-minute bars, the same on every run.
struct Rows {
  std::vector<double> times, open, high, low, close, volume;
};

Rows make_rows() {
  Rows r;
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
  };
  double price = 182.40;
  for (std::size_t i = 0; i < ROWS; ++i) {
    const double open = price;
    const double close = open + (next() - 0.49) * 1.6;
    const double high = std::max(open, close) + next() * 0.6;
    const double low = std::min(open, close) - next() * 0.6;
    r.times.push_back(1'700'000'000.0 + 60.0 * static_cast<double>(i));
    r.open.push_back(open);
    r.high.push_back(high);
    r.low.push_back(low);
    r.close.push_back(close);
    r.volume.push_back(1'000.0 + std::floor(next() * 9'000.0));
    price = close;
  }
  return r;
}

// Four panes: candles with volume on the default scale, then a line, an area
// and a baseline series of the closes, each in its own pane.
struct Overview {
  ChartEngine engine;
  render::RenderFrame frame;
  render::FramePaintInput input;
  FramePainter painter;
  float scale;

  Overview(double width, double height, float window_scale)
      : engine(width, height, window_scale), scale(window_scale) {
    const Rows rows = make_rows();
    engine.time_scale.set_width(width);
    EXPECT_TRUE(
        engine.set_series_data(0, rows.times, rows.open, rows.high, rows.low, rows.close).has_value());
    const SeriesId volume = engine.add_series(SeriesType::Histogram);
    engine.move_series_to_scale(volume, PriceScaleKind::Default, 0);
    EXPECT_TRUE(engine.set_series_data(volume, rows.times, rows.volume, rows.volume, rows.volume, rows.volume)
                    .has_value());
    for (const SeriesType type : {SeriesType::Line, SeriesType::Area, SeriesType::Baseline}) {
      const auto pane = engine.add_pane(true);
      EXPECT_TRUE(pane.has_value());
      const SeriesId id = engine.add_series(type);
      EXPECT_TRUE(engine.move_series_to_pane(id, *pane, 1.0));
      EXPECT_TRUE(
          engine.set_series_data(id, rows.times, rows.close, rows.close, rows.close, rows.close).has_value());
    }
    engine.time_scale.set_visible_logical_range(static_cast<std::int64_t>(ROWS) - VISIBLE_BARS,
                                                static_cast<std::int64_t>(ROWS) - 1, false);
    engine.commit();
    engine.prepare_frame();
    engine.build_frame(frame);
    input = render::background_fill(engine.options.options(), frame);
    input.frame = &frame;
  }

  ui::RgbaImage render(const std::string& name, ui::Size size) {
    return ui::testing::render(name, size, scale, [&](ui::Window& w) {
      ASSERT_TRUE(painter.paint(input, scale).has_value());
      ASSERT_TRUE(
          painter.paint_to_window(input, w.content_bounds(), scale, w, ui::testing::app()).has_value());
    });
  }
};

ui::Rgba8 unpack(render::Rgba c) {
  return {static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
          static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
}

// The filled rectangles of the candle pane in paint order: bodies, wicks and
// the (translucent) volume columns.
std::vector<render::FillRect> fill_rects(const render::PaneFrame& pane) {
  std::vector<render::FillRect> out;
  for (const auto& command : pane.layers[1]) {
    if (const auto* r = command.get_if<render::FillRect>())
      out.push_back(*r);
  }
  return out;
}

bool opaque_and_at_least(const render::FillRect& r, std::int32_t min) {
  return r.width >= min && r.height >= min && (r.color & 0xFFu) == 0xFFu;
}

TEST(ChartOverview, FourPaneFrameFromTheEnginePaintsCleanly) {
  for (const float scale : {1.0F, 2.0F}) {
    SCOPED_TRACE(scale);
    Overview chart(1600, 900, scale);
    ASSERT_EQ(chart.frame.panes.size(), 4u);
    const std::vector<render::FillRect> rects = fill_rects(chart.frame.panes[0]);
    const auto min_side = static_cast<std::int32_t>(3 * scale);
    std::size_t bodies = 0;
    for (const render::FillRect& r : rects)
      bodies += opaque_and_at_least(r, min_side);
    ASSERT_GT(bodies, static_cast<std::size_t>(VISIBLE_BARS / 2));

    const ui::RgbaImage image = chart.render(scale == 1.0F ? "overview" : "overview_2x", {1600, 900});
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(1600 * scale));
    ASSERT_EQ(image.height, static_cast<std::uint32_t>(900 * scale));

    // Every body and column is painted with its own colour right up to its
    // edges: no seam inside, no bleed from anti-aliasing at the corners.
    std::size_t checked = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const render::FillRect& r = rects[i];
      if (!opaque_and_at_least(r, min_side))
        continue;
      for (const auto& [x, y] : {std::pair{r.x + r.width / 2, r.y + r.height / 2}, std::pair{r.x, r.y},
                                 std::pair{r.x + r.width - 1, r.y + r.height - 1}}) {
        if (x < 0 || y < 0 || x >= static_cast<std::int32_t>(image.width) ||
            y >= static_cast<std::int32_t>(image.height))
          continue;
        // A later rectangle (a volume column over a candle) paints on top.
        bool covered = false;
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
          const render::FillRect& o = rects[j];
          covered = covered || (x >= o.x && x < o.x + o.width && y >= o.y && y < o.y + o.height);
        }
        if (covered)
          continue;
        ++checked;
        EXPECT_LE(ui::testing::channel_distance(image.pixel(x, y), unpack(r.color)), 2)
            << "rect " << r.x << "," << r.y << " " << r.width << "x" << r.height << " at " << x << "," << y;
      }
    }
    EXPECT_GT(checked, bodies);

    // The grid of the bottom pane is crisp: each vertical grid line shows its
    // colour in its own columns on a good share of the pane's rows (it is
    // dashed, and the series fills tint parts of it), and the column beside
    // it is not smeared with it.
    const render::ClipRect clip = chart.frame.panes[3].clip;
    const std::uint32_t bottom = std::min(clip.y + clip.h, image.height);
    const auto grid_share = [&](std::int32_t x, render::Rgba color) {
      std::size_t hits = 0, rows = 0;
      for (std::uint32_t y = clip.y; y < bottom; ++y, ++rows)
        hits +=
            ui::testing::channel_distance(image.pixel(static_cast<std::uint32_t>(x), y), unpack(color)) <= 2;
      return static_cast<double>(hits) / static_cast<double>(std::max<std::size_t>(rows, 1));
    };
    std::size_t grid_lines = 0;
    for (const auto& command : chart.frame.panes[3].layers[0]) {
      const auto* line = command.get_if<render::VerticalLine>();
      if (line == nullptr || line->x < 1 ||
          line->x + line->thickness + 1 >= static_cast<std::int32_t>(image.width))
        continue;
      ++grid_lines;
      SCOPED_TRACE(line->x);
      EXPECT_GT(grid_share(line->x, line->color), 0.2);
      EXPECT_LT(grid_share(line->x + line->thickness, line->color), 0.05);
    }
    EXPECT_GT(grid_lines, 4u);
  }
}

}  // namespace
}  // namespace lumetracharts::render_ui
