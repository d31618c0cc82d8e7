/*
 * Drives the gestures that create and change drawings: placing anchors by clicks, drawing brush
 * strokes, hit testing, and dragging bodies or handles. Positions are given as bar and price and
 * turned into pixels, as the engine takes pointer coordinates, and the stored anchors are then
 * read back. A placement or stroke is begun, fed with points and finished, after which the new
 * drawing is selected. An edit runs from press through drags to its end and adds at most one undo
 * entry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "drawing_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

using testing::DrawingChart;

// The id is 0 because no drawing exists yet. A click that is ignored gives the same outcome, so
// tests also count the stored points to tell the two apart.
constexpr PlacementOutcome kPending{PlacementResult::Pending, 0};

// Takes a bar and a price, which may be fractional, and clicks at the matching pixel.
PlacementOutcome click(DrawingChart& chart, double logical, double price, bool magnet = false,
                       bool constrain = false) {
  const ScreenPoint p = chart.at(logical, price);
  return chart.engine.add_placement_point(p.x, p.y, magnet, constrain);
}

TEST(DrawingPlacement, KindsFinishAfterTheirAnchorsAndPathsOnRequest) {
  struct Case {
    DrawingKind kind;
    int clicks_to_finish;
  };
  const Case cases[] = {
      {DrawingKind::horizontal_line, 1}, {DrawingKind::vertical_line, 1}, {DrawingKind::text, 1},
      {DrawingKind::trend_line, 2},      {DrawingKind::rectangle, 2},     {DrawingKind::brush, 2}};
  for (const Case& c : cases) {
    // A new chart for each kind, so that one undo must leave no drawing at all.
    DrawingChart chart;
    ASSERT_TRUE(chart.engine.begin_placement(c.kind, std::nullopt));
    // Makes the clicks before the last one: none for kinds with a single anchor, one at bar 6 for
    // those with two.
    for (int i = 1; i < c.clicks_to_finish; ++i) {
      EXPECT_EQ(click(chart, 5 + i, 110), kPending);
      EXPECT_TRUE(chart.engine.placement_preview.has_value());
    }
    const PlacementOutcome done = click(chart, 20, 115);
    EXPECT_EQ(done.result, PlacementResult::Completed);
    EXPECT_FALSE(chart.engine.placement.has_value());
    // The finished drawing becomes the selected one, under the id that the last click returned.
    EXPECT_EQ(chart.engine.selected_drawing(), done.id);
    EXPECT_EQ(chart.drawing(done.id).points.size(), static_cast<std::size_t>(c.clicks_to_finish));
    // One undo takes the whole drawing away, however many clicks it took.
    ASSERT_TRUE(chart.engine.undo_drawings());
    EXPECT_TRUE(chart.engine.drawings.empty());
  }

  DrawingChart chart;
  ASSERT_TRUE(chart.engine.begin_placement(DrawingKind::path, std::nullopt));
  EXPECT_EQ(click(chart, 5, 110), kPending);
  // A path needs two points. With one, finishing returns 0 and leaves the placement open, so the
  // clicks below carry on with it.
  EXPECT_EQ(chart.engine.finish_path(), 0u);
  // A second click on the same spot adds no point, as the count that follows shows.
  EXPECT_EQ(click(chart, 5, 110), kPending);
  EXPECT_EQ(chart.engine.placement->points.size(), 1u);
  EXPECT_EQ(click(chart, 9, 112), kPending);
  EXPECT_EQ(click(chart, 12, 108), kPending);
  // Takes back the third point, so that the finished path has the two at bars 5 and 9.
  EXPECT_TRUE(chart.engine.remove_last_path_point());
  const std::uint32_t id = chart.engine.finish_path();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(chart.drawing(id).points.size(), 2u);
  // Options that are not valid JSON keep the placement from starting.
  EXPECT_FALSE(chart.engine.begin_placement(DrawingKind::path, std::string_view("{")));
}

TEST(DrawingPlacement, ConstraintSnappingAndPanesDecideTheAnchor) {
  DrawingChart chart;
  ASSERT_TRUE(chart.engine.begin_placement(DrawingKind::trend_line, std::nullopt));
  const ScreenPoint first = chart.at(10, 110);
  chart.engine.add_placement_point(first.x, first.y, false, false);
  // 100 px across and 30 px down is closer to horizontal, so the constraint keeps the first
  // anchor's price and only the bar changes.
  const auto done = chart.engine.add_placement_point(first.x + 100, first.y + 30, false, true);
  ASSERT_EQ(done.result, PlacementResult::Completed);
  const auto& anchors = chart.drawing(done.id).points;
  EXPECT_NEAR(anchors[1].price, anchors[0].price, 1e-9);
  EXPECT_GT(anchors[1].logical, anchors[0].logical);

  ASSERT_TRUE(chart.engine.begin_placement(DrawingKind::trend_line,
                                           std::string_view(R"({"snap_time_to_data":true})")));
  EXPECT_EQ(click(chart, 10.3, 110), kPending);
  // The click at bar 10.3 is stored as bar 10, the nearest one with data.
  EXPECT_EQ(chart.engine.placement->points[0].logical, 10.0);
  // Right of the last bar: ignored.
  EXPECT_EQ(click(chart, 41.0, 110), kPending);
  // The outcome was Pending here too, so only the unchanged count shows that the click was
  // dropped.
  EXPECT_EQ(chart.engine.placement->points.size(), 1u);
  // In another pane while the first anchor lies in pane 0: ignored.
  ASSERT_TRUE(chart.engine.add_pane(false).has_value());
  // The new pane gets its position from this build. The existing pane may shrink with it, so pixel
  // positions are worked out again afterwards.
  chart.build();
  const double lower = chart.engine.panes[1].top + 10.0;
  EXPECT_EQ(chart.engine.add_placement_point(chart.at(20, 110).x, lower, false, false), kPending);
  EXPECT_EQ(chart.engine.placement->points.size(), 1u);
  // The placement survived both ignored clicks: this one completes it, and bar 19.6 snaps to 20.
  EXPECT_EQ(click(chart, 19.6, 112).result, PlacementResult::Completed);
  EXPECT_EQ(chart.engine.drawings.back().points[1].logical, 20.0);
}

TEST(DrawingBrush, SamplesAreSpacedAndASingleSampleStoresNothing) {
  DrawingChart chart;
  const ScreenPoint p = chart.at(10, 110);
  // The press itself gives the first sample, so a stroke that ends without a move has one point
  // and stores nothing.
  ASSERT_TRUE(chart.engine.begin_brush_stroke(std::nullopt, p.x, p.y));
  EXPECT_EQ(chart.engine.finish_brush_stroke(), 0u);
  EXPECT_TRUE(chart.engine.drawings.empty());

  ASSERT_TRUE(chart.engine.begin_brush_stroke(std::string_view(R"({"color":"#00ff00"})"), p.x, p.y));
  // A diagonal step of 1 px each way is about 1.41 px long and too short, while 1.5 px is enough.
  EXPECT_FALSE(chart.engine.brush_add_point(p.x + 1.0, p.y + 1.0));
  EXPECT_TRUE(chart.engine.brush_add_point(p.x + 1.5, p.y));
  // A coordinate that is NaN is refused without ending the stroke.
  EXPECT_FALSE(chart.engine.brush_add_point(p.x + 1.5, std::nan("")));
  // The distance counts from the last accepted sample: 1.5 px across and 0.5 px down from there is
  // about 1.58 px.
  EXPECT_TRUE(chart.engine.brush_add_point(p.x + 3.0, p.y + 0.5));
  const std::uint32_t id = chart.engine.finish_brush_stroke();
  ASSERT_NE(id, 0u);
  // The press and the two accepted moves make three points.
  EXPECT_EQ(chart.drawing(id).points.size(), 3u);
  EXPECT_EQ(chart.drawing(id).style.color, "#00ff00");
  EXPECT_EQ(chart.engine.selected_drawing(), id);
  EXPECT_FALSE(chart.engine.begin_brush_stroke(std::nullopt, p.x, 5000.0));

  // A brush stroke has no text to edit, so asking for it leaves the target empty.
  chart.engine.set_text_edit_target(true, id);
  EXPECT_FALSE(chart.engine.text_edit_target().has_value());
}

// Adds hit testing and pressing with the standard handle radius and body tolerance, so that both
// judge a position by the same distances.
struct EditChart : DrawingChart {
  std::optional<DrawingHit> hit(ScreenPoint p) {
    return engine.hit_test_drawings(p.x, p.y, true, DRAWING_HANDLE_RADIUS, DRAWING_BODY_TOLERANCE);
  }
  bool press(ScreenPoint p) {
    return engine.begin_drawing_edit(p.x, p.y, DRAWING_HANDLE_RADIUS, DRAWING_BODY_TOLERANCE);
  }
};

TEST(DrawingHitTest, HandlesBodiesAndStacking) {
  EditChart chart;
  const std::uint32_t rect = chart.restore(DrawingKind::rectangle, {{10, 105}, {20, 115}});
  // The anchors are the lower left and upper right corners, so the top left one takes its bar from
  // the first and its price from the second.
  const ScreenPoint tl = chart.at(10, 115);
  const ScreenPoint br = chart.at(20, 105);
  const ScreenPoint inside{(tl.x + br.x) / 2.0, (tl.y + br.y) / 2.0};
  // While unselected, a rectangle is hit on its border but not in its interior, so a click inside
  // passes through it.
  EXPECT_FALSE(chart.hit(inside).has_value());
  EXPECT_EQ(chart.hit({tl.x, inside.y})->grab, DrawingGrab::Body);
  // Unselected: the corner is a body hit, not a handle.
  EXPECT_EQ(chart.hit(tl)->grab, DrawingGrab::Body);

  chart.engine.select_drawing(rect);
  // Once it is selected the interior counts as the body, and the whole rectangle can be dragged
  // from there.
  EXPECT_EQ(chart.hit(inside), (DrawingHit{DrawingGrab::Body, 0, "move", rect}));
  // Handles count clockwise from the top left: 0 there, 3 in the middle of the right side, 6 at
  // the bottom left. A point 6.5 px off the corner still takes the handle.
  EXPECT_EQ(chart.hit({tl.x + 6.5, tl.y}), (DrawingHit{DrawingGrab::Handle, 0, "nwse-resize", rect}));
  EXPECT_EQ(chart.hit({inside.x, tl.y})->cursor, "ns-resize");
  EXPECT_EQ(chart.hit({br.x, tl.y})->cursor, "nesw-resize");
  EXPECT_EQ(chart.hit({br.x, inside.y}), (DrawingHit{DrawingGrab::Handle, 3, "ew-resize", rect}));
  EXPECT_EQ(chart.hit({tl.x, br.y})->handle_index, 6u);

  // A later drawing lies above.
  const std::uint32_t line = chart.restore(DrawingKind::horizontal_line, {{0, 110}});
  // Without a selection there are no handles, so stacking is decided by bodies alone.
  chart.engine.select_drawing(std::nullopt);
  EXPECT_EQ(chart.hit({inside.x, chart.at(0, 110).y})->drawing_id, line);
  EXPECT_EQ(chart.engine.hit_test_drawings(inside.x, chart.at(0, 110).y, false, 6.5, 3.0)->drawing_id, line);
  EXPECT_FALSE(chart.hit({-1.0, inside.y}).has_value());

  const std::uint32_t brush = chart.restore(DrawingKind::brush, {{25, 110}, {27, 120}, {29, 112}});
  chart.engine.select_drawing(brush);
  // The end of the selected stroke is a handle, whereas its middle point, checked next, grabs the
  // whole stroke.
  EXPECT_EQ(chart.hit(chart.at(29, 112))->handle_index, 2u);
  EXPECT_EQ(chart.hit(chart.at(27, 120))->grab, DrawingGrab::Body);
  const std::uint32_t two = chart.restore(DrawingKind::brush, {{30, 110}, {33, 120}});
  chart.engine.select_drawing(two);
  // With two points the second is the end, so it is handle 1 and carries the plain pointer cursor.
  EXPECT_EQ(chart.hit(chart.at(33, 120)), (DrawingHit{DrawingGrab::Handle, 1, "pointer", two}));
}

TEST(DrawingEdit, MovesRecordOneUndoEntryPerGesture) {
  EditChart chart;
  const std::uint32_t line = chart.restore(DrawingKind::horizontal_line, {{5, 110}});
  const ScreenPoint on = chart.at(20, 110);
  ASSERT_TRUE(chart.press(on));
  EXPECT_EQ(chart.engine.selected_drawing(), line);
  // Counted after the press, so the comparison below shows that a press and release without
  // movement records nothing.
  const std::size_t entries = chart.engine.undo_stack().size();
  chart.engine.end_drawing_edit();
  EXPECT_EQ(chart.engine.undo_stack().size(), entries);

  ASSERT_TRUE(chart.press(on));
  // Mostly horizontal with the constraint: it does not move.
  chart.engine.drag_drawing_edit(on.x + 40, on.y + 5, false, true);
  // The constraint keeps the larger part of the move, 40 px across against 5 px down, and a
  // horizontal line has no use for a sideways move.
  EXPECT_EQ(chart.drawing(line).points[0], (DrawingPoint{5, 110}));
  chart.engine.drag_drawing_edit(on.x + 40, on.y - 30, false, false);
  // Moved without the constraint, the line changes its price while its stored bar stays at 5.
  EXPECT_EQ(chart.drawing(line).points[0].logical, 5.0);
  // The press was exactly on the line, so its new price is the one under the pointer, 30 px
  // further up.
  EXPECT_NEAR(chart.drawing(line).points[0].price, chart.anchor(on.x, on.y - 30).price, 1e-9);
  chart.engine.drag_drawing_edit(on.x + 40, on.y - 40, false, false);
  chart.engine.end_drawing_edit();
  // Three drags in one gesture make one entry, and undoing it returns to the price before the
  // press, not to a step between.
  ASSERT_EQ(chart.engine.undo_stack().size(), entries + 1);
  ASSERT_TRUE(chart.engine.undo_drawings());
  EXPECT_EQ(chart.drawing(line).points[0], (DrawingPoint{5, 110}));
}

TEST(DrawingEdit, HandlesAndTimeSnapping) {
  EditChart chart;
  const std::uint32_t rect = chart.restore(DrawingKind::rectangle, {{10, 105}, {20, 115}});
  chart.engine.select_drawing(rect);
  const ScreenPoint br = chart.at(20, 105);
  ASSERT_TRUE(chart.press(br));
  // Index 4 is the bottom right corner, the one under the press.
  ASSERT_EQ(chart.engine.edit_gesture()->handle_index, 4u);
  chart.engine.drag_drawing_edit(br.x + 30, br.y + 10, false, true);
  const auto& p = chart.drawing(rect).points;
  const ScreenPoint a = chart.at(p[0].logical, p[0].price);
  const ScreenPoint b = chart.at(p[1].logical, p[1].price);
  // The constraint makes the rectangle square on screen, so the sides are compared in pixels; bars
  // and prices have different units.
  EXPECT_NEAR(std::fabs(b.x - a.x), std::fabs(b.y - a.y), 1e-6);
  chart.engine.end_drawing_edit();

  const std::uint32_t snapped = chart.restore(DrawingKind::trend_line, {{2, 100}, {6, 104}},
                                              std::string_view(R"({"snap_time_to_data":true})"));
  // Clears the selection, so that the rectangle's handles play no part in the press on the trend
  // line.
  chart.engine.select_drawing(std::nullopt);
  const ScreenPoint mid = chart.at(4, 102);
  ASSERT_TRUE(chart.press(mid));
  ASSERT_EQ(chart.engine.edit_gesture()->drawing_id, snapped);
  const double spacing = chart.engine.time_scale.bar_spacing();
  chart.engine.drag_drawing_edit(mid.x - 3 * spacing, mid.y, false, false);
  // Three bars to the left would put the first anchor at 2 - 3 = -1, before the data, so the
  // drawing as a whole stays where it was.
  EXPECT_EQ(chart.drawing(snapped).points[0], (DrawingPoint{2, 100}));
  chart.engine.drag_drawing_edit(mid.x + 1.2 * spacing, mid.y, false, false);
  // Measured from the press, the move is 1.2 bars: 3.2 snaps to 3 and 7.2 to 7, which keeps the
  // line four bars long.
  EXPECT_EQ(chart.drawing(snapped).points[0].logical, 3.0);
  EXPECT_EQ(chart.drawing(snapped).points[1].logical, 7.0);
}

TEST(DrawingEdit, ADragDuringScrollingKeepsItsDataPosition) {
  EditChart chart;
  const std::uint32_t line = chart.restore(DrawingKind::vertical_line, {{10, 110}});
  const ScreenPoint on = chart.at(10, 110);
  ASSERT_TRUE(chart.press(on));
  chart.engine.drag_drawing_edit(on.x + 25, on.y, false, false);
  // Remembers the bar reached so far, which scrolling must not change and from which the next move
  // is measured.
  const double moved = chart.drawing(line).points[0].logical;
  // The chart scrolls by three bars under the held button.
  chart.engine.time_scale.set_right_offset(chart.engine.time_scale.right_offset() + 3.0);
  chart.build();
  EXPECT_EQ(chart.drawing(line).points[0].logical, moved);
  // The next move goes on from where the drawing now is on screen.
  chart.engine.drag_drawing_edit(on.x + 25 + 10, on.y, false, false);
  const double spacing = chart.engine.time_scale.bar_spacing();
  // Ten more pixels add ten pixels' worth of bars. If the move were still measured from the
  // original press, the three scrolled bars would be mixed into it.
  EXPECT_NEAR(chart.drawing(line).points[0].logical, moved + 10 / spacing, 1e-5);
  // No crosshair while the drawing is dragged.
  chart.engine.place_pointer(PointerPoint{on.x, on.y});
  // Forces the overlay to be rebuilt, so the check sees a list made while the drag is going on and
  // not an older one.
  chart.engine.invalidate_overlay();
  chart.build();
  EXPECT_TRUE(testing::commands_of<render::VerticalLine>(chart.engine.frame_cache.pane_caches[0].overlay.list)
                  .empty());
  chart.engine.end_drawing_edit();
}

}  // namespace
}  // namespace lumetracharts::engine
