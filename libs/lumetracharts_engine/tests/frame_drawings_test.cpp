/*
 * Checks how drawings turn into render commands, which of them are left out because they are off
 * the view, and where in the frame they land. The shape tests push a styled drawing with given
 * screen points straight into a command list, so the expected pixels follow from those points. The
 * other tests place drawings by bar and price and let the engine work out and cache the screen
 * points. Frame tests mostly read the pane cache, where finished drawings, the placement preview
 * and the overlay can be told apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "drawing_test_support.hpp"
#include "lumetracharts_core/drawing_patch.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/frame_drawings.hpp"

namespace lumetracharts::engine {
namespace {

using testing::commands_of;
using testing::DrawingChart;

// Applies a JSON patch to the default style of the kind; {} changes nothing. The patch has to
// parse, since its value is read even after a failed EXPECT_TRUE, and an ASSERT cannot stand in a
// function that returns a value.
Drawing styled(DrawingKind kind, std::string_view patch = "{}") {
  Drawing d = make_drawing(kind);
  auto parsed = core::parse_drawing_patch(patch);
  EXPECT_TRUE(parsed.has_value());
  core::apply_drawing_patch(d.style, std::move(*parsed));
  return d;
}

render::CommandList shape(const ChartEngine& engine, const Drawing& d, std::vector<ScreenPoint> points,
                          double s = 1.0) {
  render::CommandList list;
  push_drawing_shape(engine, d, points, 1000.0, s, list);
  push_drawing_label(engine, d, points, 1000.0, s, list);
  return list;
}

TEST(DrawingShapes, LinesRaysAndRectangles) {
  const ChartEngine engine(1000, 600, 1);
  const Drawing ray = styled(DrawingKind::horizontal_ray);
  // A start at 1200 lies right of the 1000-pixel plot and yields nothing. A start at -40 is cut to
  // 0, and the y of 50.5 rounds to 51.
  EXPECT_TRUE(shape(engine, ray, {{1200, 50}}).commands.empty());
  const auto from_left = commands_of<render::HorizontalLine>(shape(engine, ray, {{-40, 50.5}}));
  ASSERT_EQ(from_left.size(), 1u);
  EXPECT_EQ(from_left[0], (render::HorizontalLine{51, 0, 1000, 2, 0x3E63DDFFu, 0}));

  // The corners may come in either order. The sides round to x 6 and 10 and y 21 and 30, and both
  // end pixels count, so the size is 10 - 6 + 1 = 5 by 30 - 21 + 1 = 10. The default fill is the
  // line colour with alpha 0x33.
  const auto rect = shape(engine, styled(DrawingKind::rectangle), {{10.4, 20.6}, {5.5, 30.2}});
  ASSERT_EQ(rect.commands.size(), 2u);
  EXPECT_EQ(*rect.commands[0].get_if<render::FillRect>(), (render::FillRect{6, 21, 5, 10, 0x3E63DD33u}));
  EXPECT_EQ(*rect.commands[1].get_if<render::StrokeRect>(),
            (render::StrokeRect{6, 21, 5, 10, 1, 0x3E63DDFFu}));

  const auto dashed =
      shape(engine, styled(DrawingKind::rectangle, R"({"style":"dashed","width":3,"fill_color":"#102030"})"),
            {{10, 20}, {40, 60}});
  const auto h = commands_of<render::HorizontalLine>(dashed);
  const auto v = commands_of<render::VerticalLine>(dashed);
  ASSERT_EQ(h.size(), 2u);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(commands_of<render::FillRect>(dashed)[0].color, 0x102030FFu);
  // The box covers 31 by 41 pixels, with outer edges at y 20 and 61 and x 10 and 41. The lines lie
  // one pixel inside: y 21 and 60, and x 40 on the right.
  EXPECT_EQ(h[0].y, 21);
  EXPECT_EQ(h[1].y, 20 + 41 - 1);
  EXPECT_EQ(v[1].x, 10 + 31 - 1);
  EXPECT_EQ(v[0].line_style, 2);
}

TEST(DrawingShapes, PathArrowheads) {
  const ChartEngine engine(1000, 600, 1);
  // Measures from a wing to the tip. The first Polyline is the path itself and the second its
  // head, with the points wing, tip, wing. A path without a head gives -1, which cannot be a
  // length.
  const auto head_length = [&](std::string_view patch, std::vector<ScreenPoint> points, double s) {
    const auto list = shape(engine, styled(DrawingKind::path, patch), std::move(points), s);
    const auto lines = commands_of<render::Polyline>(list);
    if (lines.size() < 2)
      return -1.0;
    const render::PathPoint tip = list.points[lines[1].first_point + 1];
    const render::PathPoint wing = list.points[lines[1].first_point];
    return static_cast<double>(std::hypot(tip.x - wing.x, tip.y - wing.y));
  };
  // The head grows far less than the line: width 2 gives 17, and width 10 gives 44 at scale 2, or
  // 22 per unit of scale. A half-pixel line still gets 16.
  EXPECT_NEAR(head_length(R"({"width":2})", {{0, 0}, {100, 0}}, 1.0), 17.0, 1e-4);
  EXPECT_NEAR(head_length(R"({"width":10})", {{0, 0}, {100, 0}}, 2.0), 44.0, 1e-4);
  EXPECT_NEAR(head_length(R"({"width":0.5})", {{0, 0}, {100, 0}}, 1.0), 16.0, 1e-4);
  EXPECT_EQ(head_length("{}", {{5, 5}, {5, 5}, {5, 5}}, 1.0), -1.0);
  // The last two coincide: the direction comes from the last distinct one,
  // here straight down, so both wings lie above the tip.
  const auto list = shape(engine, styled(DrawingKind::path), {{50, 0}, {50, 100}, {50, 100}});
  const auto lines = commands_of<render::Polyline>(list);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LT(list.points[lines[1].first_point].y, 100.0f);
  EXPECT_LT(list.points[lines[1].first_point + 2].y, 100.0f);
}

TEST(DrawingShapes, TextBoxesAndLabelColours) {
  ChartEngine engine(1000, 600, 1);
  const auto border_only =
      shape(engine, styled(DrawingKind::text, R"({"text":"ab","box_border_color":"#fff"})"), {{100, 100}});
  // A border colour alone brings no fill. The text, 21.6 wide around 100, runs from 89.2 to 110.8,
  // and the box leaves about 4 pixels around it, from 85 to 115.
  EXPECT_TRUE(commands_of<render::FillRect>(border_only).empty());
  const auto boxes = commands_of<render::StrokeRect>(border_only);
  ASSERT_EQ(boxes.size(), 1u);
  // Two characters of 18 px: 21.6 wide, centred on 100.
  EXPECT_EQ(boxes[0], (render::StrokeRect{85, 85, 30, 30, 1, 0xFFFFFFFFu}));
  const auto texts = commands_of<render::Text>(border_only);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].color, 0xF0F0F0FFu);
  EXPECT_EQ(texts[0].size, 18.0f);

  const auto line = shape(engine, styled(DrawingKind::trend_line, R"({"text":"x","box_color":"#000"})"),
                          {{0, 0}, {100, 100}});
  EXPECT_TRUE(commands_of<render::FillRect>(line).empty());
  // The options are accepted although the colour cannot be parsed, and the label falls back to
  // 0xF0F0F0FF. It is centred in the plot: 1000 / 2 = 500.
  ASSERT_TRUE(engine.apply_options(R"({"layout":{"textColor":"not a colour"}})"));
  const auto fallback = commands_of<render::Text>(
      shape(engine, styled(DrawingKind::horizontal_line, R"({"text":"y"})"), {{0, 50}}));
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0].color, 0xF0F0F0FFu);
  EXPECT_EQ(fallback[0].x, 500.0f);
}

TEST(DrawingCulling, MarginsDecideWhatIsKept) {
  DrawingChart chart;
  // This is the logical position of the plot's left edge, and n / spacing turns n pixels into
  // bars. One trend line thus ends 21 pixels outside and is kept, the other 23 and is culled: the
  // margin lies between.
  const double left = chart.anchor(0.0, 300).logical;
  const double spacing = chart.engine.time_scale.bar_spacing();
  const std::uint32_t near =
      chart.restore(DrawingKind::trend_line, {{left - 100 / spacing, 110}, {left - 21 / spacing, 110}});
  const std::uint32_t far =
      chart.restore(DrawingKind::trend_line, {{left - 100 / spacing, 110}, {left - 23 / spacing, 110}});
  const std::uint32_t line = chart.restore(DrawingKind::horizontal_line, {{-500, 110}});
  // The same ray is culled when bare and kept once it has a text.
  const std::uint32_t ray = chart.restore(DrawingKind::horizontal_ray, {{60, 110}});
  const std::uint32_t labelled =
      chart.restore(DrawingKind::horizontal_ray, {{60, 110}}, std::string_view(R"({"text":"t"})"));
  // The price of a vertical line's anchor plays no part, so even 1e9 does not cull it.
  const std::uint32_t vertical = chart.restore(DrawingKind::vertical_line, {{20, 1e9}});
  const auto visible = chart.engine.visible_drawings(0, std::nullopt);
  const std::vector<std::uint32_t> kept(visible.begin(), visible.end());
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{near, line, labelled, vertical}));
  (void)far;
  (void)ray;
  // With a point, only boxes that hold it.
  const ScreenPoint on = chart.at(20, 110);
  // The point lies on both the horizontal and the vertical line. The trend line ends left of the
  // plot and the labelled ray starts at bar 60, so neither of their boxes holds it.
  const auto under = chart.engine.visible_drawings(0, ScreenPoint{on.x, on.y});
  EXPECT_EQ(std::vector<std::uint32_t>(under.begin(), under.end()),
            (std::vector<std::uint32_t>{line, vertical}));
}

TEST(DrawingCulling, CachedPointsAreReusedUntilTheViewMoves) {
  DrawingChart chart;
  const std::uint32_t id = chart.restore(DrawingKind::trend_line, {{3, 110}, {9, 112}});
  const Drawing& d = chart.drawing(id);
  auto context = chart.engine.drawing_scale_context(0, d.style.price_scale_id);
  const auto first = chart.engine.cached_drawing_screen_points(d, context);
  ASSERT_TRUE(first.has_value());
  const ScreenPoint* storage = first->data();
  const ScreenPoint before = (*first)[0];
  EXPECT_EQ(chart.engine.cached_drawing_screen_points(d, context)->data(), storage);
  chart.engine.time_scale.set_right_offset(chart.engine.time_scale.right_offset() + 2.0);
  context = chart.engine.drawing_scale_context(0, d.style.price_scale_id);
  const auto moved = chart.engine.cached_drawing_screen_points(d, context);
  EXPECT_NE((*moved)[0].x, before.x);
  EXPECT_EQ((*moved)[0].x, chart.at(3, 110).x);

  // The copy has the same anchors and style, but its id is unknown to the engine, so there are no
  // points for it.
  Drawing missing = d;
  missing.id = 999;
  EXPECT_FALSE(chart.engine.cached_drawing_screen_points(missing, context).has_value());
}

// With 20 drawings the pane builds them all, in view or not; with 21 it leaves out those off the
// view. The one at bars -300 to -200 thus has a region in the first round and none in the second,
// where 20 regions remain.
TEST(DrawingFrame, PanesFromTwentyOneDrawingsAreCulled) {
  for (const std::size_t count : {20u, 21u}) {
    DrawingChart chart;
    const std::uint32_t off = chart.restore(DrawingKind::trend_line, {{-300, 110}, {-200, 111}});
    for (std::size_t i = 1; i < count; ++i)
      chart.restore(DrawingKind::trend_line, {{5, 105}, {10, 110}});
    chart.build();
    const auto& regions = chart.engine.frame_cache.pane_caches[0].drawing_regions;
    const bool drawn =
        std::any_of(regions.begin(), regions.end(), [&](const DrawingRegion& r) { return r.drawing == off; });
    EXPECT_EQ(drawn, count < 21) << count;
    EXPECT_EQ(regions.size(), count < 21 ? count : count - 1);
  }
}

TEST(DrawingFrame, ADrawingChangeRebuildsOnlyTheDrawingAndOverlayLists) {
  DrawingChart chart;
  const std::uint32_t id = chart.restore(DrawingKind::trend_line, {{5, 105}, {10, 110}});
  chart.build();
  chart.engine.reset_frame_build_counters();
  ASSERT_TRUE(chart.engine.restyle_drawing(id, R"({"color":"#ff0000"})"));
  chart.build();
  const FrameBuildCounters& c = chart.engine.frame_build_counters();
  EXPECT_EQ(c.drawings_rebuilds, 1u);
  EXPECT_EQ(c.overlay_rebuilds, 1u);
  EXPECT_EQ(c.grid_rebuilds, 0u);
  EXPECT_EQ(c.series_entry_rebuilds, 0u);
  // Wraps the layer so that commands_of can filter it; the points are left out, as just the colour
  // is read. The drawing's line comes first because an unselected drawing lies below the series.
  render::CommandList layer;
  layer.commands = chart.frame.panes[0].layers[1];
  const auto lines = commands_of<render::Polyline>(layer);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].color, 0xFF0000FFu);
}

TEST(DrawingFrame, SelectedAndEditedDrawingsLieAboveTheSeries) {
  DrawingChart chart;
  const std::uint32_t id = chart.restore(DrawingKind::trend_line, {{5, 105}, {10, 110}});
  // Tells whether the first Polyline comes after the last FillRect, which belongs to the candles.
  // Until a line is found its index is layer.size(), and the check after the loop fails if it
  // stays so. Because the first line counts, a copy left below the candles would be noticed too.
  const auto polyline_after_candles = [&] {
    chart.build();
    const auto& layer = chart.frame.panes[0].layers[1];
    std::size_t line = layer.size(), last_rect = 0;
    for (std::size_t i = 0; i < layer.size(); ++i) {
      if (layer[i].get_if<render::Polyline>() != nullptr && line == layer.size())
        line = i;
      if (layer[i].get_if<render::FillRect>() != nullptr)
        last_rect = i;
    }
    EXPECT_LT(line, layer.size());
    return line > last_rect;
  };
  EXPECT_FALSE(polyline_after_candles());
  chart.engine.select_drawing(id);
  chart.engine.invalidate_overlay();
  EXPECT_TRUE(polyline_after_candles());
}

TEST(DrawingFrame, PreviewsAndSelectionHandles) {
  DrawingChart chart;
  ASSERT_TRUE(chart.engine.apply_options(R"({"layout":{"background":{"color":"#ffffff"}}})"));
  ASSERT_TRUE(chart.engine.begin_placement(DrawingKind::trend_line, std::nullopt));
  const ScreenPoint p = chart.at(10, 110);
  chart.engine.add_placement_point(p.x, p.y, false, false);
  // Drops the preview point and leaves the one already placed: with nothing to connect it to, it
  // gets a marker but no line.
  chart.engine.placement_preview.reset();
  chart.build();
  // A reference, so preview_part() sees what the latest build wrote. The preview is the tail of
  // the drawings list, from drawings_preview_start to its end.
  const auto& cache = chart.engine.frame_cache.pane_caches[0];
  const auto preview_part = [&] {
    render::CommandList part;
    for (std::size_t i = cache.drawings_preview_start.commands; i < cache.drawings.list.commands.size(); ++i)
      part.push(cache.drawings.list.commands[i]);
    return part;
  };
  EXPECT_TRUE(commands_of<render::Polyline>(preview_part()).empty());
  const auto marker = commands_of<render::Circle>(preview_part());
  ASSERT_EQ(marker.size(), 2u);
  // White inside the blue ring on a light background.
  EXPECT_EQ(marker[1].fill_color, 0xFFFFFFFFu);
  chart.engine.update_placement_preview(p.x + 80, p.y - 20, false, false);
  chart.build();
  EXPECT_EQ(commands_of<render::Polyline>(preview_part()).size(), 1u);
  EXPECT_EQ(commands_of<render::Circle>(preview_part()).size(), 2u);

  // Started while the trend line is still unfinished, so the rectangle has to take its place in
  // the preview. Until it is complete it is filled with preview_fill_color instead of fill_color.
  ASSERT_TRUE(chart.engine.begin_placement(
      DrawingKind::rectangle,
      std::string_view(R"({"fill_color":"#112233","preview_fill_color":"#445566"})")));
  chart.engine.add_placement_point(p.x, p.y, false, false);
  chart.engine.update_placement_preview(p.x + 80, p.y - 20, false, false);
  chart.build();
  EXPECT_EQ(commands_of<render::FillRect>(preview_part())[0].color, 0x445566FFu);
  EXPECT_EQ(commands_of<render::RoundedRect>(preview_part()).size(), 8u);
  // The second point completes the rectangle. It is then built as a finished drawing in the
  // drawings list, even though it is selected.
  const auto done = chart.engine.add_placement_point(p.x + 80, p.y - 20, false, false);
  ASSERT_EQ(done.result, PlacementResult::Completed);
  chart.build();
  EXPECT_EQ(commands_of<render::FillRect>(cache.drawings.list)[0].color, 0x112233FFu);
  // Selected after placement: its handles in the overlay.
  EXPECT_EQ(commands_of<render::RoundedRect>(cache.overlay.list).size(), 8u);
}

}  // namespace
}  // namespace lumetracharts::engine
