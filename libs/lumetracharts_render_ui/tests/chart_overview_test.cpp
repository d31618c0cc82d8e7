// A whole chart frame built by the engine and painted headlessly, kept as
// test-output/chart/overview.png (and overview_2x.png) to be judged by eye:
// candles over their volume band, a line, an area and a baseline pane, the
// crosshair, price and alert lines and four drawings, one of them selected.
// A few pixel facts break when bodies, wicks, grid, lines or background come
// out wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
using engine::SeriesOptions;
using engine::SeriesType;

constexpr std::size_t ROWS = 3000;
constexpr std::int64_t VISIBLE_BARS = 160;
// Empty bars right of the last one, so that its price line shows.
constexpr std::int64_t RIGHT_OFFSET = 14;
constexpr std::int64_t LAST = static_cast<std::int64_t>(ROWS) - 1;
constexpr std::int64_t CROSSHAIR_BAR = LAST - 45;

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

// Changes a series' options as the host does, through the engine.
template <typename Edit>
void edit_options(ChartEngine& engine, SeriesId id, Edit edit) {
  SeriesOptions options = engine.find_series(id)->options;
  edit(options);
  EXPECT_TRUE(engine.set_series_options(id, std::move(options)));
}

// Four panes: candles above their volume band, then a line, an area and a
// baseline series of the closes, each in its own pane. Over the candles the
// crosshair, the last bar's price line, an alert and four drawings: a dashed
// trend line from the first bar of the history (thousands of pixels left of
// the plot) to the last, a dotted horizontal line, a filled rectangle, which
// is selected, and a text.
struct Overview {
  ChartEngine engine;
  render::RenderFrame frame;
  render::FramePaintInput input;
  FramePainter painter;
  float scale;
  std::uint32_t trend_line = 0;

  Overview(double width, double height, float window_scale)
      : engine(width, height, window_scale), scale(window_scale) {
    const Rows rows = make_rows();
    engine.time_scale.set_width(width);
    EXPECT_TRUE(engine.apply_options(
        R"({"crosshair":{"vertLine":{"color":"#9598a1"},"horzLine":{"color":"#9598a1"}}})"));
    EXPECT_TRUE(
        engine.set_series_data(0, rows.times, rows.open, rows.high, rows.low, rows.close).has_value());
    // The volume takes the bottom fifth of the pane, as the chart view lays it
    // out, and the candles stay above it.
    EXPECT_TRUE(engine.apply_price_scale_options(0, PriceScaleKind::Right, 0,
                                                 R"({"scale_margins":{"top":0.08,"bottom":0.28}})"));
    const SeriesId volume = engine.add_series(SeriesType::Histogram);
    engine.move_series_to_scale(volume, PriceScaleKind::Default, 0);
    EXPECT_TRUE(engine.apply_price_scale_options(0, PriceScaleKind::Default, 0,
                                                 R"({"scale_margins":{"top":0.8,"bottom":0.0}})"));
    edit_options(engine, volume, [](SeriesOptions& o) {
      o.histogram_updown = true;
      o.price_line_visible = false;
      o.last_value_visible = false;
    });
    EXPECT_TRUE(engine.set_series_data(volume, rows.times, rows.volume, rows.volume, rows.volume, rows.volume)
                    .has_value());
    for (const SeriesType type : {SeriesType::Line, SeriesType::Area, SeriesType::Baseline}) {
      const auto pane = engine.add_pane(true);
      EXPECT_TRUE(pane.has_value());
      const SeriesId id = engine.add_series(type);
      EXPECT_TRUE(engine.move_series_to_pane(id, *pane, 1.0));
      EXPECT_TRUE(
          engine.set_series_data(id, rows.times, rows.close, rows.close, rows.close, rows.close).has_value());
      if (type == SeriesType::Line) {
        // Its price line runs across the whole pane.
        edit_options(engine, id, [](SeriesOptions& o) { o.price_line_extent = engine::PRICE_LINE_FULL; });
      }
    }
    // The candle pane as tall as the other three together.
    engine.panes[0].stretch = 3.0;
    engine.invalidate_all();
    engine.time_scale.set_visible_logical_range(LAST + 1 - VISIBLE_BARS, LAST + RIGHT_OFFSET, false);

    const double last_close = rows.close.back();
    double low = rows.low[ROWS - VISIBLE_BARS];
    double high = low;
    for (std::size_t i = ROWS - VISIBLE_BARS; i < ROWS; ++i) {
      low = std::min(low, rows.low[i]);
      high = std::max(high, rows.high[i]);
    }
    engine::ChartPriceAlert alert;
    alert.id = "breakout";
    alert.label = "Breakout";
    alert.price = low + (high - low) * 0.7;
    alert.status = 1;
    EXPECT_TRUE(engine.replace_price_alerts({alert}).has_value());

    const auto restore = [&](engine::DrawingKind kind, std::vector<engine::DrawingPoint> points,
                             std::string_view style) {
      const auto [placed, id] = engine.restore_drawing(kind, 0, std::move(points), style);
      EXPECT_TRUE(placed);
      return id;
    };
    trend_line =
        restore(engine::DrawingKind::trend_line, {{0.0, rows.close.front()}, {double(LAST), last_close}},
                R"({"style":"dashed","color":"#f0b90b"})");
    restore(engine::DrawingKind::horizontal_line, {{double(LAST - 120), low + (high - low) * 0.25}},
            R"({"style":"dotted","color":"#2962ff"})");
    const std::uint32_t box = restore(
        engine::DrawingKind::rectangle,
        {{double(LAST - 110), low + (high - low) * 0.55}, {double(LAST - 70), low + (high - low) * 0.8}},
        R"j({"color":"#9c27b0","fill_color":"rgba(156,39,176,0.2)"})j");
    restore(engine::DrawingKind::text, {{double(LAST - 150), low + (high - low) * 0.9}},
            R"({"text":"Range high","text_color":"#f0f0f0","text_size":16})");
    engine.select_drawing(box);

    engine.commit();
    engine.prepare_frame();
    engine.build_frame(frame);
    // The pointer over the candle pane, once its scale has a range.
    const std::optional<double> pointer_y = engine.series_price_to_y(0, low + (high - low) * 0.4);
    EXPECT_TRUE(pointer_y.has_value());
    engine.place_pointer(
        engine::PointerPoint{engine.time_scale.index_to_x(CROSSHAIR_BAR), pointer_y.value_or(0.0)});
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

constexpr render::Rgba CROSSHAIR_COLOR = 0x9598A1FFu;
constexpr render::Rgba TREND_LINE_COLOR = 0xF0B90BFFu;
constexpr render::Rgba ALERT_COLOR = 0xF59E0AFFu;
constexpr render::Rgba LINE_SERIES_COLOR = 0x2196F3FFu;
// The selected rectangle's fill, rgba(156,39,176,0.2).
constexpr render::Rgba BOX_FILL = 0x9C27B033u;

bool opaque(render::Rgba c) {
  return (c & 0xFFu) == 0xFFu;
}

bool opaque_and_at_least(const render::FillRect& r, std::int32_t min) {
  return r.width >= min && r.height >= min && opaque(r.color);
}

// Where a command may paint, in device pixels and a pixel wider on every
// side for anti-aliasing; nothing for the kinds these checks never meet.
struct Box {
  double left, top, right, bottom;
  bool holds(double x, double y) const { return x >= left && x < right && y >= top && y < bottom; }
};

std::optional<Box> painted_bounds(const render::RenderCommand& command,
                                  std::span<const render::PathPoint> points) {
  const auto around = [](double left, double top, double right, double bottom) {
    return Box{left - 1.0, top - 1.0, right + 1.0, bottom + 1.0};
  };
  if (const auto* c = command.get_if<render::FillRect>())
    return Box{double(c->x), double(c->y), double(c->x) + c->width, double(c->y) + c->height};
  if (const auto* c = command.get_if<render::HorizontalLine>())
    return around(c->x0, c->y - c->thickness / 2, c->x1, c->y + (c->thickness + 1) / 2);
  if (const auto* c = command.get_if<render::VerticalLine>())
    return around(c->x - c->thickness / 2, c->y0, c->x + (c->thickness + 1) / 2, c->y1);
  if (const auto* c = command.get_if<render::RoundedRect>())
    return around(c->x, c->y, double(c->x) + c->width, double(c->y) + c->height);
  if (const auto* c = command.get_if<render::Circle>()) {
    const double r = double(c->radius) + c->border_width;
    return around(c->center_x - r, c->center_y - r, c->center_x + r, c->center_y + r);
  }
  if (const auto* c = command.get_if<render::Image>())
    return around(c->dest.x, c->dest.y, double(c->dest.x) + c->dest.width,
                  double(c->dest.y) + c->dest.height);
  if (const auto* c = command.get_if<render::Triangle>())
    return around(std::min({c->p0.x, c->p1.x, c->p2.x}), std::min({c->p0.y, c->p1.y, c->p2.y}),
                  std::max({c->p0.x, c->p1.x, c->p2.x}), std::max({c->p0.y, c->p1.y, c->p2.y}));
  if (const auto* c = command.get_if<render::Polyline>()) {
    if (c->point_count == 0 || std::size_t{c->first_point} + c->point_count > points.size())
      return std::nullopt;
    Box box{points[c->first_point].x, points[c->first_point].y, points[c->first_point].x,
            points[c->first_point].y};
    for (const render::PathPoint& p : points.subspan(c->first_point, c->point_count))
      box = {std::min(box.left, double(p.x)), std::min(box.top, double(p.y)),
             std::max(box.right, double(p.x)), std::max(box.bottom, double(p.y))};
    const double reach = c->width / 2.0;
    return around(box.left - reach, box.top - reach, box.right + reach, box.bottom + reach);
  }
  return std::nullopt;
}

// The share of whole-pixel steps from (x0, y0) to (x1, y1) inside `clip`
// whose pixel shows `color`.
double share_along(const ui::RgbaImage& image, const render::ClipRect& clip, double x0, double y0, double x1,
                   double y1, render::Rgba color, int tolerance) {
  const double length = std::hypot(x1 - x0, y1 - y0);
  const auto steps = static_cast<std::size_t>(std::ceil(length));
  std::size_t inside = 0, hits = 0;
  for (std::size_t i = 0; i <= steps; ++i) {
    const double f = steps == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(steps);
    const double x = std::floor(x0 + (x1 - x0) * f);
    const double y = std::floor(y0 + (y1 - y0) * f);
    if (x < clip.x || y < clip.y || x >= double(clip.x) + clip.w || y >= double(clip.y) + clip.h ||
        x >= image.width || y >= image.height)
      continue;
    ++inside;
    hits += ui::testing::channel_distance(
                image.pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)), unpack(color)) <=
            tolerance;
  }
  return inside == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(inside);
}

template <class T>
std::vector<T> commands_of(const render::CommandLayer& layer) {
  std::vector<T> out;
  for (const auto& command : layer) {
    if (const auto* c = command.get_if<T>())
      out.push_back(*c);
  }
  return out;
}

TEST(ChartOverview, FourPaneFrameFromTheEnginePaintsCleanly) {
  for (const float scale : {1.0F, 2.0F}) {
    SCOPED_TRACE(scale);
    Overview chart(1600, 900, scale);
    ASSERT_EQ(chart.frame.panes.size(), 4u);
    const render::PaneFrame& candles = chart.frame.panes[0];
    const render::CommandLayer& layer = candles.layers[1];
    const auto min_side = static_cast<std::int32_t>(3 * scale);
    const std::vector<render::FillRect> rects = commands_of<render::FillRect>(layer);
    std::size_t bodies = 0;
    for (const render::FillRect& r : rects)
      bodies += opaque_and_at_least(r, min_side);
    ASSERT_GT(bodies, static_cast<std::size_t>(VISIBLE_BARS / 2));

    const ui::RgbaImage image = chart.render(scale == 1.0F ? "overview" : "overview_2x", {1600, 900});
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(1600 * scale));
    ASSERT_EQ(image.height, static_cast<std::uint32_t>(900 * scale));

    {
      SCOPED_TRACE("bodies");
      // Every body is painted with its own colour right up to its edges: no
      // seam inside, no bleed from anti-aliasing at the corners.
      std::size_t checked = 0;
      for (std::size_t i = 0; i < layer.size(); ++i) {
        const auto* r = layer[i].get_if<render::FillRect>();
        if (r == nullptr || !opaque_and_at_least(*r, min_side))
          continue;
        for (const auto& [x, y] :
             {std::pair{r->x + r->width / 2, r->y + r->height / 2}, std::pair{r->x, r->y},
              std::pair{r->x + r->width - 1, r->y + r->height - 1}}) {
          if (x < 0 || y < 0 || x >= static_cast<std::int32_t>(image.width) ||
              y >= static_cast<std::int32_t>(image.height))
            continue;
          // What is painted later (price, alert and crosshair lines, the
          // selected drawing) lies on top.
          bool covered = false;
          for (std::size_t j = i + 1; j < layer.size() && !covered; ++j) {
            const auto box = painted_bounds(layer[j], candles.points);
            covered = box && box->holds(x + 0.5, y + 0.5);
          }
          if (covered)
            continue;
          ++checked;
          EXPECT_LE(ui::testing::channel_distance(image.pixel(x, y), unpack(r->color)), 2)
              << "rect " << r->x << "," << r->y << " " << r->width << "x" << r->height << " at " << x << ","
              << y;
        }
      }
      EXPECT_GT(checked, bodies);
    }

    {
      SCOPED_TRACE("volume");
      // The translucent volume columns lie in their own band below every
      // candle, and each takes the direction colour of its bar.
      std::int32_t candle_bottom = 0;
      std::int32_t volume_top = std::numeric_limits<std::int32_t>::max();
      std::size_t columns = 0, matched = 0;
      std::vector<render::Rgba> colors;
      for (const render::FillRect& r : rects) {
        if (opaque(r.color)) {
          candle_bottom = std::max(candle_bottom, r.y + r.height);
          continue;
        }
        if (r.color == BOX_FILL)
          continue;
        ++columns;
        volume_top = std::min(volume_top, r.y);
        if (std::find(colors.begin(), colors.end(), r.color) == colors.end())
          colors.push_back(r.color);
        const std::int32_t centre = 2 * r.x + r.width;
        for (const render::FillRect& bar : rects) {
          if (opaque(bar.color) && std::abs(2 * bar.x + bar.width - centre) <= 2) {
            ++matched;
            EXPECT_EQ(bar.color >> 8, r.color >> 8) << "column at " << r.x;
            break;
          }
        }
      }
      EXPECT_GT(columns, static_cast<std::size_t>(VISIBLE_BARS / 2));
      EXPECT_GT(matched, columns * 9 / 10);
      EXPECT_LE(candle_bottom, volume_top);
      EXPECT_EQ(colors.size(), 2u);
    }

    {
      SCOPED_TRACE("crosshair");
      // Its dashed vertical line runs through every pane, its horizontal line
      // through the pointer's pane only; each shows its dashes.
      const auto dashed_lines = [&](const render::PaneFrame& pane, auto kind) {
        using Line = decltype(kind);
        std::size_t count = 0;
        for (const Line& line : commands_of<Line>(pane.layers[1])) {
          if (line.color != CROSSHAIR_COLOR)
            continue;
          ++count;
          double share = 0.0;
          if constexpr (std::is_same_v<Line, render::VerticalLine>)
            share = share_along(image, pane.clip, line.x, line.y0, line.x, line.y1, CROSSHAIR_COLOR, 2);
          else
            share = share_along(image, pane.clip, line.x0, line.y, line.x1, line.y, CROSSHAIR_COLOR, 2);
          EXPECT_GT(share, 0.35);
          EXPECT_LT(share, 0.65);
        }
        return count;
      };
      for (std::size_t p = 0; p < chart.frame.panes.size(); ++p) {
        SCOPED_TRACE(p);
        const render::PaneFrame& pane = chart.frame.panes[p];
        EXPECT_EQ(dashed_lines(pane, render::VerticalLine{}), 1u);
        EXPECT_EQ(dashed_lines(pane, render::HorizontalLine{}), p == 0 ? 1u : 0u);
      }
    }

    {
      SCOPED_TRACE("price and alert lines");
      // The last bar's dotted price line reaches from the bar across the
      // right offset to the edge; the line series' runs across its pane; the
      // alert's solid line across the candle pane.
      const double spacing = chart.engine.time_scale.bar_spacing() * scale;
      std::size_t partial = 0, alerts = 0;
      for (const auto& line : commands_of<render::HorizontalLine>(layer)) {
        if (line.color == ALERT_COLOR) {
          ++alerts;
          EXPECT_GT(share_along(image, candles.clip, line.x0, line.y, line.x1, line.y, ALERT_COLOR, 2), 0.9);
        } else if (line.x0 > 0 && line.line_style == 1) {
          ++partial;
          EXPECT_GT(line.x1 - line.x0, (RIGHT_OFFSET - 1) * spacing);
          const double share =
              share_along(image, candles.clip, line.x0 + 2, line.y, line.x1, line.y, line.color, 2);
          EXPECT_GT(share, 0.12);
          EXPECT_LT(share, 0.35);
        }
      }
      EXPECT_EQ(partial, 1u);
      EXPECT_EQ(alerts, 1u);
      const render::PaneFrame& line_pane = chart.frame.panes[1];
      std::size_t full = 0;
      for (const auto& line : commands_of<render::HorizontalLine>(line_pane.layers[1])) {
        if (line.color != LINE_SERIES_COLOR)
          continue;
        ++full;
        EXPECT_EQ(line.x0, 0);
        EXPECT_GE(line.x1, static_cast<std::int32_t>(line_pane.clip.w));
        EXPECT_GT(share_along(image, line_pane.clip, line.x0, line.y, line.x1, line.y, line.color, 2), 0.12);
      }
      EXPECT_EQ(full, 1u);
    }

    {
      SCOPED_TRACE("trend line");
      // Anchored thousands of pixels left of the plot, the dashed line still
      // shows its dashes across the plot: about half of its length, less
      // where candles cover it.
      std::size_t lines = 0;
      for (const auto& line : commands_of<render::Polyline>(layer)) {
        if (line.color != TREND_LINE_COLOR)
          continue;
        ++lines;
        ASSERT_EQ(line.point_count, 2u);
        const render::PathPoint a = candles.points[line.first_point];
        const render::PathPoint b = candles.points[line.first_point + 1];
        EXPECT_LT(a.x, -1000.0F * scale);
        const double share = share_along(image, candles.clip, a.x, a.y, b.x, b.y, TREND_LINE_COLOR, 40);
        EXPECT_GT(share, 0.3);
        EXPECT_LT(share, 0.7);
      }
      EXPECT_EQ(lines, 1u);
    }

    {
      SCOPED_TRACE("grid");
      // The grid of the bottom pane is crisp: each vertical grid line shows
      // its colour in its own columns on a good share of the pane's rows (it
      // is dashed, and the series fills tint parts of it), and the column
      // beside it is not smeared with it.
      const render::ClipRect clip = chart.frame.panes[3].clip;
      const auto grid_share = [&](std::int32_t x, render::Rgba color) {
        return share_along(image, clip, x, clip.y, x, double(clip.y) + clip.h - 1, color, 2);
      };
      std::size_t grid_lines = 0;
      for (const auto& line : commands_of<render::VerticalLine>(chart.frame.panes[3].layers[0])) {
        if (line.x < 1 || line.x + line.thickness + 1 >= static_cast<std::int32_t>(image.width))
          continue;
        ++grid_lines;
        SCOPED_TRACE(line.x);
        EXPECT_GT(grid_share(line.x, line.color), 0.2);
        EXPECT_LT(grid_share(line.x + line.thickness, line.color), 0.05);
      }
      EXPECT_GT(grid_lines, 4u);
    }
  }
}

}  // namespace
}  // namespace lumetracharts::render_ui
