// The pointer on a chart shown in an offscreen window: SDL events go through
// the application's loop and the framework's routing to the view.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chart_window.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::PriceScaleKind;
using testing::ChartWindow;
using testing::fixture_chart;

// The fixture's chart with an RSI pane under the price pane.
LumetraChartView two_pane_chart() {
  // The indicator gets a pane of its own, which gives the chart a divider at the top of pane 1.
  LumetraChartView chart = fixture_chart();
  EXPECT_TRUE(chart.add_indicator(LumetraChartView::parse_indicator_kind("rsi")));
  return chart;
}

// Returns a reference into the live pane, so each call reads the scale as the latest gesture left
// it.
const lumetracharts::core::PriceScale& right_scale(LumetraChartView& chart, std::size_t pane) {
  return chart.engine.panes[pane].right_scale;
}

TEST(ChartPointer, DividersReachFourPixelsAndNoFurther) {
  ChartWindow w(two_pane_chart());
  LumetraChartView& chart = w.chart();
  ASSERT_EQ(chart.engine.panes.size(), 2U);
  // The divider lies at the second pane's top edge, and the offsets below are measured from it.
  const double top = chart.engine.panes[1].top;
  struct Case {
    double offset;
    bool on_divider;
  };
  // The band includes its edges: 4 pixels either way still hit, and a hundredth more misses.
  const Case cases[] = {{-4.0, true}, {4.0, true}, {0.0, true}, {-4.01, false}, {4.01, false}};
  for (const Case c : cases)
    EXPECT_EQ(chart.divider_under(top + c.offset),
              c.on_divider ? std::optional<std::uint64_t>(0) : std::nullopt)
        << c.offset;

  // Window positions are floats, and SDL's whole pixels: the sub-pixel
  // edge goes through the window's own dispatch, which routes as SDL's
  // events do, at the float nearest the edge on the inner side.
  for (const Case c : cases) {
    SCOPED_TRACE(c.offset);
    // Rounding to float can put an edge case slightly beyond 4 pixels, so the loop below steps y
    // towards the divider, one representable value at a time, until it is inside.
    float y = static_cast<float>(testing::CHART_TOP + top + c.offset);
    const auto reach = [&] { return std::fabs(static_cast<double>(y) - testing::CHART_TOP - top); };
    while (c.on_divider && reach() > 4.0)
      y = std::nextafter(y, static_cast<float>(testing::CHART_TOP + top));
    // Confirms that the nudge stayed tiny and the position still tests the intended edge.
    ASSERT_NEAR(reach(), std::fabs(c.offset), 1e-4);
    w.window->window().dispatch_input(ui::MouseMoveEvent{{w.at(100.0, 0.0).x, y}, std::nullopt, {}});
    w.frame();
    EXPECT_EQ(chart.engine.hovered_divider().has_value(), c.on_divider);
    // Divider hover and crosshair exclude each other: on the band the engine holds no pointer
    // position at all.
    EXPECT_EQ(chart.engine.pointer().has_value(), !c.on_divider);
    EXPECT_EQ(w.window->cursor(), c.on_divider ? ui::CursorStyle::ResizeRow : ui::CursorStyle::Crosshair);
  }

  // A press on the divider drags it by each move's own distance; the
  // crosshair stays hidden and the cursor stays the row resize, even
  // beyond the divider's band.
  const double first_height = chart.engine.panes[0].height;
  // Pressed 3 pixels below the divider. That grab distance must not be added to the drag.
  w.press(w.at(100.0, top + 3.0));
  EXPECT_TRUE(chart.gesture.is<PointerGesture::DividerDrag>());
  w.move(w.at(100.0, top + 13.0), true);
  w.move(w.at(100.0, top + 33.0), true);
  // The moves add up to 10 + 20 = 30 pixels. Had the divider jumped to the pointer, the height
  // would have grown by 33, outside the one pixel tolerance.
  EXPECT_NEAR(chart.engine.panes[0].height, first_height + 30.0, 1.0);
  EXPECT_FALSE(chart.engine.pointer().has_value());
  EXPECT_EQ(w.window->cursor(), ui::CursorStyle::ResizeRow);
  w.release(w.at(100.0, top + 33.0));
  EXPECT_TRUE(chart.gesture.none());
}

// Without a second pane no position may report a divider, not even 4 pixels from the top, and the
// crosshair shows from corner to corner of the plot with both edges included.
TEST(ChartPointer, SinglePaneChartsHaveNoDividerAndTheCrosshairKeepsToThePlot) {
  ChartWindow w(fixture_chart());
  LumetraChartView& chart = w.chart();
  const double width = chart.engine.plot_width;
  const double height = chart.engine.plot_height;
  struct Case {
    double x, y;
    bool shown;
  };
  for (const Case c :
       {Case{0.0, 0.0, true}, Case{width, height, true}, Case{width / 2, 4.0, true}, Case{-1.0, 50.0, false},
        Case{width + 1.0, 50.0, false}, Case{50.0, height + 2.0, false}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    w.window->window().dispatch_input(ui::MouseMoveEvent{w.at(c.x, c.y), std::nullopt, {}});
    EXPECT_EQ(chart.engine.pointer().has_value(), c.shown);
    EXPECT_FALSE(chart.engine.hovered_divider().has_value());
  }
}

TEST(ChartPointer, DoubleClicksResetTheTimeScaleOrEveryPriceScale) {
  ChartWindow w(two_pane_chart());
  LumetraChartView& chart = w.chart();
  // The configured spacing, as opposed to the current one, is what the reset has to return to.
  const double spacing = chart.engine.time_scale.bar_spacing_option();
  // Zooms away from the configured spacing first; otherwise the reset would have nothing to undo.
  w.wheel(w.at(200.0, 100.0), 0.0F, 3.0F);
  ASSERT_NE(chart.engine.time_scale.bar_spacing(), spacing);

  // Ten pixels under the plot is on the time axis.
  const double below = chart.engine.plot_height + 10.0;
  w.press(w.at(200.0, below));
  w.release(w.at(200.0, below));
  // The second press carries a click count of 2, following an ordinary click as in a real double
  // click.
  w.press(w.at(200.0, below), 2);
  w.release(w.at(200.0, below));
  EXPECT_DOUBLE_EQ(chart.engine.time_scale.bar_spacing(), spacing);
  EXPECT_DOUBLE_EQ(chart.engine.time_scale.right_offset(), chart.engine.time_scale.right_offset_option());

  // Both panes scaled by hand; a double click on the first pane's axis puts
  // every scale of every pane back to auto-scale.
  for (std::size_t pane = 0; pane < 2; ++pane) {
    // The middle of the pane keeps the press on this pane's price axis, well away from the
    // divider.
    const double y = chart.engine.panes[pane].top + chart.engine.panes[pane].height / 2.0;
    w.press(w.at(chart.engine.plot_width + 10.0, y));
    EXPECT_TRUE(chart.gesture.is<PointerGesture::PriceAxisDrag>());
    w.move(w.at(chart.engine.plot_width + 10.0, y + 20.0), true);
    w.release(w.at(chart.engine.plot_width + 10.0, y + 20.0));
    // The drag must have switched auto-scale off in both panes, or the reset checked below would
    // prove nothing.
    ASSERT_FALSE(right_scale(chart, pane).auto_scale());
  }
  const double axis_x = chart.engine.plot_width + 10.0;
  // This lies beside the first pane alone, yet the second pane's scale has to reset as well.
  w.press(w.at(axis_x, 40.0), 2);
  w.release(w.at(axis_x, 40.0));
  EXPECT_TRUE(right_scale(chart, 0).auto_scale());
  EXPECT_TRUE(right_scale(chart, 1).auto_scale());
}

TEST(ChartPointer, OnlyScalesInNormalOrLogarithmicModeAreDraggedByTheirAxis) {
  using lumetracharts::core::PriceScaleMode;
  for (const PriceScaleMode mode : {PriceScaleMode::Normal, PriceScaleMode::Logarithmic,
                                    PriceScaleMode::Percentage, PriceScaleMode::IndexedTo100}) {
    SCOPED_TRACE(static_cast<int>(mode));
    LumetraChartView seeded = fixture_chart();
    // The mode is set before the window takes the chart over, so the first layout already uses it.
    seeded.engine.panes[0].right_scale.set_mode(mode);
    ChartWindow w(std::move(seeded));
    LumetraChartView& chart = w.chart();
    // Percentage and IndexedTo100 are the two modes whose scale must refuse the drag.
    const bool manual = mode == PriceScaleMode::Normal || mode == PriceScaleMode::Logarithmic;
    const ui::Point axis = w.at(chart.engine.plot_width + 10.0, 200.0);
    // The axis offers its resize cursor whatever the mode.
    w.move(axis);
    EXPECT_EQ(w.window->cursor(), ui::CursorStyle::ResizeUpDown);
    w.press(axis);
    EXPECT_EQ(chart.gesture.is<PointerGesture::PriceAxisDrag>(), manual);
    EXPECT_EQ(chart.gesture.none(), !manual);
    // Checked before any move: the press alone already takes a draggable scale off auto-scale,
    // while the other modes keep it on.
    EXPECT_EQ(right_scale(chart, 0).auto_scale(), !manual);
    w.release(axis);
  }
}

TEST(ChartPointer, APanEndsOnAReleaseOutsideTheChartAndDoesNotResume) {
  ChartWindow w(fixture_chart());
  LumetraChartView& chart = w.chart();
  // Taken before the press, so the difference later is due to the drag alone.
  const double offset = chart.engine.time_scale.right_offset();
  // A press on empty plot, below the legend, clears any series selection
  // and pans.
  w.press(w.at(300.0, 45.0));
  ASSERT_TRUE(chart.gesture.is<PointerGesture::Pan>());
  EXPECT_EQ(w.window->cursor(), ui::CursorStyle::ClosedHand);
  w.move(w.at(380.0, 45.0), true);
  const double panned = chart.engine.time_scale.right_offset();
  EXPECT_NE(panned, offset);
  // Released beyond the chart's right edge, in the window's margin.
  // The price scale fits itself: only the time scale moved.
  EXPECT_TRUE(right_scale(chart, 0).auto_scale());
  // Given in window coordinates instead of through at(), because the point lies outside the chart.
  // The release must still reach the view that took the press.
  w.release({testing::CHART_LEFT + testing::CHART_WIDTH + 30.0F, 45.0F});
  EXPECT_TRUE(chart.gesture.none());
  // The time scale keeps its own scroll start besides the view's gesture, and both have to be
  // cleared for the pan to be over.
  EXPECT_FALSE(chart.engine.time_scale.scroll_start_x().has_value());
  // A move with no button held must leave the offset exactly where the release put it.
  w.move(w.at(200.0, 45.0));
  EXPECT_DOUBLE_EQ(chart.engine.time_scale.right_offset(), panned);
  EXPECT_TRUE(chart.gesture.none());
}

TEST(ChartPointer, ShiftPressOnABrushableAreaChartBrushesARange) {
  ChartWindow w(fixture_chart());
  LumetraChartView& chart = w.chart();
  // Setting the field is not enough: apply_chart_type puts the type into effect, and the brush
  // band is looked for after the next frame.
  chart.chart_type = static_cast<std::uint8_t>(ChartType::BrushableArea);
  chart.apply_chart_type();
  w.frame();
  ASSERT_TRUE(chart.brush_band.has_value());
  // Positions are taken as fractions of the plot width, so the brush runs from 30 to 60 percent
  // whatever the layout gives.
  const double width = chart.engine.plot_width;

  // Without shift the press pans.
  w.press(w.at(width * 0.3, 100.0));
  EXPECT_TRUE(chart.gesture.is<PointerGesture::Pan>());
  w.release(w.at(width * 0.3, 100.0));

  // SDL's mouse events carry no modifier keys, so shift has to be set in SDL's global keyboard
  // state.
  SDL_SetModState(KMOD_LSHIFT);
  w.press(w.at(width * 0.3, 100.0));
  EXPECT_TRUE(chart.gesture.is<PointerGesture::BrushSelection>());
  w.move(w.at(width * 0.6, 100.0), true);
  // The range is already there during the drag, before the button is released.
  const auto live = chart.engine.range_brush_selection(*chart.brush_band);
  ASSERT_TRUE(live.has_value());
  EXPECT_LT(live->from, live->to);
  w.release(w.at(width * 0.6, 100.0));
  // The modifier state belongs to the whole process and would otherwise leak into the tests that
  // follow.
  SDL_SetModState(KMOD_NONE);
  EXPECT_TRUE(chart.gesture.none());
  // Releasing at the last move's position keeps the range exactly as it was.
  EXPECT_EQ(chart.engine.range_brush_selection(*chart.brush_band), live);

  // A double click in the plot clears the band.
  w.press(w.at(width * 0.5, 100.0), 2);
  w.release(w.at(width * 0.5, 100.0));
  EXPECT_FALSE(chart.engine.range_brush_selection(*chart.brush_band).has_value());
}

TEST(ChartPointer, ALockedDrawingIsSelectedButNotDragged) {
  LumetraChartView seeded = fixture_chart();
  // Taking prices from the chart's own bars keeps both lines within the data's price range, and
  // one high and one low keep them apart.
  const double low = seeded.primary_rows.low[20];
  const double high = seeded.primary_rows.high[90];
  const std::string drawings =
      R"([{"id":1,"kind":"horizontal_line","pane_index":0,"points":[[30,)" + std::to_string(high) +
      R"(]]},{"id":2,"kind":"horizontal_line","pane_index":0,"points":[[30,)" + std::to_string(low) + "]]}]";
  // Locks are passed as a list of drawing ids beside the JSON, so of two otherwise similar lines
  // just the first is held in place.
  const std::uint32_t locked[] = {1};
  ASSERT_TRUE(seeded.restore_drawings(drawings, locked));
  ChartWindow w(std::move(seeded));
  LumetraChartView& chart = w.chart();
  ASSERT_EQ(chart.engine.drawings.size(), 2U);

  struct Case {
    std::size_t index;
    bool locked;
  };
  for (const Case c : {Case{0, true}, Case{1, false}}) {
    SCOPED_TRACE(c.index);
    const auto& drawing = chart.engine.drawings[c.index];
    // The id and price are copied before the drag, because drawing refers to the live object that
    // the drag may change.
    const std::uint32_t id = drawing.id;
    const double price = drawing.points[0].price;
    const auto y = chart.engine.series_price_to_y(0, price);
    ASSERT_TRUE(y.has_value());
    // A horizontal line spans the plot, so its middle is a place to grab it even though its anchor
    // point is elsewhere.
    const double x = chart.engine.plot_width / 2.0;
    // Hovering the line offers to grab it; a press takes it.
    w.move(w.at(x, *y));
    EXPECT_EQ(w.window->cursor(), ui::CursorStyle::OpenHand);
    w.press(w.at(x, *y));
    EXPECT_EQ(chart.engine.selected_drawing(), id);
    // Both lines are selected by the press, but the locked one opens no edit gesture, so the move
    // that follows has nothing to drag.
    EXPECT_EQ(chart.engine.edit_gesture().has_value(), !c.locked);
    // Forty pixels down means a lower price, hence the comparison for the unlocked line below.
    w.move(w.at(x, *y + 40.0), true);
    w.release(w.at(x, *y + 40.0));
    const auto* after = chart.engine.find_drawing(id);
    ASSERT_NE(after, nullptr);
    if (c.locked)
      EXPECT_DOUBLE_EQ(after->points[0].price, price);
    else
      EXPECT_LT(after->points[0].price, price);
    EXPECT_TRUE(chart.gesture.none());
  }
}

TEST(ChartPointer, PressesPlaceDrawingsByTool) {
  ChartWindow w(fixture_chart());
  LumetraChartView& chart = w.chart();
  // Compared against later, because the fixture's own revision need not be zero.
  const std::uint64_t revision = chart.view_revision;

  // A trend line takes two presses, then the tool falls back to none.
  chart.select_drawing_tool(1);
  w.press(w.at(100.0, 100.0));
  w.release(w.at(100.0, 100.0));
  // The first press opens the placement and the release does not end it, so the second point may
  // come from a separate click.
  EXPECT_TRUE(chart.engine.placement.has_value());
  EXPECT_EQ(w.window->cursor(), ui::CursorStyle::Crosshair);
  w.press(w.at(300.0, 200.0));
  w.release(w.at(300.0, 200.0));
  EXPECT_EQ(chart.engine.drawings.size(), 1U);
  EXPECT_EQ(chart.active_tool, 0);
  // Two presses count as one change: the revision grows once, when the line is finished.
  EXPECT_EQ(chart.view_revision, revision + 1);

  // A path ends with a double click.
  chart.select_drawing_tool(6);
  // Two ordinary clicks set points; neither of them ends the path.
  for (const double x : {100.0, 200.0})
    w.press(w.at(x, 150.0)), w.release(w.at(x, 150.0));
  // The click count of 2 is what ends the path, since this tool has no fixed number of points.
  w.press(w.at(300.0, 150.0), 2);
  w.release(w.at(300.0, 150.0));
  ASSERT_EQ(chart.engine.drawings.size(), 2U);
  EXPECT_EQ(chart.engine.drawings.back().kind, lumetracharts::engine::DrawingKind::path);
  EXPECT_EQ(chart.active_tool, 0);

  // A brush stroke lasts from the press to the release.
  chart.select_drawing_tool(7);
  w.press(w.at(100.0, 300.0));
  EXPECT_TRUE(chart.engine.brush_stroke().has_value());
  w.move(w.at(150.0, 310.0), true);
  w.move(w.at(200.0, 320.0), true);
  // The release comes at a point the moves did not visit, and the stroke still has to end as one
  // drawing.
  w.release(w.at(250.0, 330.0));
  ASSERT_EQ(chart.engine.drawings.size(), 3U);
  EXPECT_EQ(chart.engine.drawings.back().kind, lumetracharts::engine::DrawingKind::brush);
  EXPECT_EQ(chart.active_tool, 0);

  // The text tool places with one press and starts editing at once,
  // without growing the revision.
  const std::uint64_t before_text = chart.view_revision;
  chart.select_drawing_tool(8);
  w.press(w.at(400.0, 100.0));
  w.release(w.at(400.0, 100.0));
  ASSERT_EQ(chart.engine.drawings.size(), 4U);
  // The new text is both the edit target and the selected drawing, so typing goes to it at once.
  EXPECT_EQ(chart.engine.text_edit_target(), chart.engine.drawings.back().id);
  EXPECT_EQ(chart.engine.selected_drawing(), chart.engine.drawings.back().id);
  EXPECT_EQ(chart.view_revision, before_text);
}

TEST(ChartPointer, AClickOnASeriesSelectsItWithoutPanning) {
  ChartWindow w(fixture_chart());
  LumetraChartView& chart = w.chart();
  const auto& rows = chart.primary_rows;
  // The fifth row from the end is a recent bar, expected to be in view on the fixture's chart.
  const std::size_t row = rows.size() - 5;
  // Rows count the series' own bars while the time scale works on logical indices, so the row is
  // converted before asking for its x.
  const auto logical = chart.engine.data.series_view_or_empty(0).time_index().logical_of(row);
  const double x = chart.engine.time_scale.index_to_x(static_cast<std::int64_t>(logical));
  // The middle of the candle's body, halfway between open and close, lies on the drawn series.
  const auto y = chart.engine.series_price_to_y(0, (rows.open[row] + rows.close[row]) / 2.0);
  ASSERT_TRUE(y.has_value());
  w.move(w.at(x, *y));
  EXPECT_EQ(chart.engine.hovered_series(), SeriesId{0});
  EXPECT_EQ(w.window->cursor(), ui::CursorStyle::PointingHand);
  w.press(w.at(x, *y));
  // The press is taken by the selection, so no pan begins.
  EXPECT_TRUE(chart.gesture.none());
  ASSERT_TRUE(chart.engine.series_highlight().has_value());
  EXPECT_EQ(chart.engine.series_highlight()->series, SeriesId{0});
  w.release(w.at(x, *y));
  // Reading the click also clears it, which is why the second call gives false.
  EXPECT_TRUE(chart.take_clicked());
  EXPECT_FALSE(chart.take_clicked());
}

TEST(ChartPointer, RightPressesAskForTheMenuOfWhatIsUnderThePointer) {
  LumetraChartView seeded = two_pane_chart();
  // The left axis is switched on before the window is built, so that it has a width to press on.
  seeded.engine.set_price_scale_visible(0, PriceScaleKind::Left, 0, true);
  ChartWindow w(std::move(seeded));
  LumetraChartView& chart = w.chart();
  ASSERT_GT(chart.engine.left_axis_width, 0.0);
  const double pane1 = chart.engine.panes[1].top + chart.engine.panes[1].height / 2.0;
  const double right = chart.engine.plot_width + 10.0;
  // Coordinates start at the plot's left edge, so a negative x falls on the left axis.
  const double left = -10.0;

  struct Case {
    const char* where;
    double x, y;
    // Empty means that the general chart menu is expected instead of a price axis menu.
    std::optional<PriceAxisMenuRequest> axis;
  };
  const std::vector<Case> cases{
      {"right axis, first pane", right, 60.0, PriceAxisMenuRequest{false, 0, {}}},
      {"right axis, second pane", right, pane1, PriceAxisMenuRequest{false, 1, {}}},
      {"left axis", left, 60.0, PriceAxisMenuRequest{true, 0, {}}},
      {"time axis", 200.0, chart.engine.plot_height + 10.0, std::nullopt},
      {"plot", 200.0, 60.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    w.right_press(w.at(c.x, c.y));
    // The request is handed over once, so each case starts with none pending.
    auto request = chart.take_context_menu_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(chart.take_clicked());
    if (c.axis) {
      const auto* menu = std::get_if<PriceAxisMenuRequest>(&*request);
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(menu->left, c.axis->left);
      EXPECT_EQ(menu->pane, c.axis->pane);
      // The request carries the window position, not the position within the plot, and so is
      // compared with what at() gives.
      EXPECT_FLOAT_EQ(menu->position.x, w.at(c.x, c.y).x);
    } else {
      const auto* menu = std::get_if<ChartMenuRequest>(&*request);
      ASSERT_NE(menu, nullptr);
      // Inside the plot, away from the series too, the pointer stands at a
      // price: the one the first pane's scale shows at its height.
      const bool in_plot = c.y <= chart.engine.plot_height;
      // Below the plot, on the time axis, there is no price to offer, so the text has to be
      // missing there.
      ASSERT_EQ(menu->price_text.has_value(), in_plot);
      if (in_plot) {
        EXPECT_FALSE(chart.engine.hit_test(c.x, c.y).has_value());
        // Thousands separators are dropped because std::stod stops at a comma: 1,234.50 would
        // otherwise be read as 1.
        std::string digits;
        for (const char ch : *menu->price_text)
          if (ch != ',')
            digits.push_back(ch);
        const std::size_t point = digits.find('.');
        // The tolerance is one unit of the last digit shown. For 1234.50 the point is at index 4
        // of 7 characters, which leaves 7 - 4 - 1 = 2 decimals and a step of 0.01.
        const double step = point == std::string::npos
                                ? 1.0
                                : std::pow(10.0, -static_cast<double>(digits.size() - point - 1));
        const auto expected = chart.engine.series_y_to_price(0, c.y);
        ASSERT_TRUE(expected.has_value());
        EXPECT_NEAR(std::stod(digits), *expected, step) << *menu->price_text;
      }
    }
  }
  EXPECT_FALSE(chart.take_context_menu_request().has_value());

  // A right press ends a text edit first; a text left empty goes.
  chart.select_drawing_tool(8);
  w.press(w.at(400.0, 200.0));
  w.release(w.at(400.0, 200.0));
  ASSERT_TRUE(chart.engine.text_edit_target().has_value());
  w.right_press(w.at(400.0, 200.0));
  EXPECT_FALSE(chart.engine.text_edit_target().has_value());
  // The new text was the chart's one drawing, so an empty list proves that it was removed and not
  // just closed.
  EXPECT_TRUE(chart.engine.drawings.empty());
  (void)chart.take_context_menu_request();

  // Over a candle the menu carries its price; a right press during a pan
  // ends the pan before the request is left.
  const auto& rows = chart.primary_rows;
  const std::size_t row = rows.size() - 5;
  const auto logical = chart.engine.data.series_view_or_empty(0).time_index().logical_of(row);
  const double x = chart.engine.time_scale.index_to_x(static_cast<std::int64_t>(logical));
  const auto y = chart.engine.series_price_to_y(0, (rows.open[row] + rows.close[row]) / 2.0);
  ASSERT_TRUE(y.has_value());
  // Starts a pan and leaves the button down, so the right press arrives in the middle of the
  // gesture.
  w.press(w.at(300.0, 45.0));
  ASSERT_TRUE(chart.gesture.is<PointerGesture::Pan>());
  w.right_press(w.at(x, *y));
  EXPECT_TRUE(chart.gesture.none());
  // The crosshair goes as well when the right press interrupts the pan.
  EXPECT_FALSE(chart.engine.pointer().has_value());
  // The request left by the text edit case was discarded above, so this one belongs to the press
  // over the candle.
  const auto priced = chart.take_context_menu_request();
  ASSERT_TRUE(priced.has_value());
  const auto* menu = std::get_if<ChartMenuRequest>(&*priced);
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(menu->price_text.has_value());
  EXPECT_FALSE(menu->price_text->empty());
}

TEST(ChartPointer, TheWheelZoomsAtMostOneAndAHalfStepsAndRefusesBadDeltas) {
  ChartWindow w(fixture_chart());
  LumetraChartView& chart = w.chart();
  auto& scale = chart.engine.time_scale;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    // Notches as SDL reports them; the factor beside it is what the bar spacing should be
    // multiplied by.
    float notches_y;
    double factor;
  };
  // A notch is three lines, as on Windows: 96 pixels.
  for (const Case c :
       {Case{"one notch", 1.0F, 1.144}, Case{"a touchpad's third of a notch", 1.0F / 3.0F, 1.048},
        Case{"a huge delta", 1e30F, 1.15}, Case{"a huge delta out", -1e30F, 0.85}, Case{"zero", 0.0F, 1.0},
        Case{"not a number", nan, 1.0}, Case{"infinite", inf, 1.0}}) {
    SCOPED_TRACE(c.name);
    // Starting each case from 8 keeps the factors from piling up. One notch gives 0.96 of 100
    // pixels and 0.96 * 0.15 = 0.144, so the spacing becomes 9.152; huge deltas stop at 0.15
    // either way.
    scale.set_bar_spacing(8.0);
    w.wheel(w.at(300.0, 100.0), 0.0F, c.notches_y);
    EXPECT_NEAR(scale.bar_spacing(), 8.0 * c.factor, 1e-9);
    // A NaN or infinite delta must not reach the offset either, where it would spoil each later
    // position.
    EXPECT_TRUE(std::isfinite(scale.right_offset()));
  }

  // Sideways: a notch of three 32-pixel lines, 80 pixels of scroll per 100 of wheel.
  scale.set_bar_spacing(8.0);
  // With 8 pixels a bar, one notch moves 0.96 * 80 = 76.8 pixels or 9.6 bars, from -20 to -10.4.
  scale.set_right_offset(-20.0);
  w.wheel(w.at(300.0, 100.0), 1.0F, 0.0F);
  EXPECT_NEAR(scale.right_offset(), -20.0 + 0.96 * 80.0 / 8.0, 1e-9);
  for (const float bad : {nan, inf, 0.0F}) {
    // Bad and zero deltas are sent after the good one, so the offset must stay at -10.4 and not
    // just at its starting value.
    w.wheel(w.at(300.0, 100.0), bad, 0.0F);
    EXPECT_NEAR(scale.right_offset(), -20.0 + 0.96 * 80.0 / 8.0, 1e-9);
  }

  // Over the price axis the wheel scales the price scale instead.
  const auto before = chart.engine.panes[0].right_scale.range();
  ASSERT_TRUE(before.has_value());
  // Turning the same way that zooms in over the plot narrows the price range here, and it takes
  // the scale off auto-scale as a drag would.
  w.wheel(w.at(chart.engine.plot_width + 10.0, 100.0), 0.0F, 3.0F);
  EXPECT_FALSE(chart.engine.panes[0].right_scale.auto_scale());
  EXPECT_LT(chart.engine.panes[0].right_scale.range()->max - chart.engine.panes[0].right_scale.range()->min,
            before->max - before->min);
}

TEST(ChartPointer, TracedViewsPrintTheirFirstEightPresses) {
  LumetraChartView traced = fixture_chart();
  traced.trace = true;
  ChartWindow w(std::move(traced));
  // Capturing starts after the window is built, so its start-up output stays out of the text
  // searched below.
  test_support::StderrCapture capture;
  // Nine presses, one more than the limit, show that printing stops at eight.
  for (int i = 0; i < 9; ++i) {
    w.press(w.at(100.0 + i, 50.0));
    w.release(w.at(100.0 + i, 50.0));
  }
  const std::string printed = capture.take();
  std::size_t lines = 0;
  // Counts the marker by searching on from one character past the previous hit.
  for (std::size_t at = printed.find("TORVELANE_CHART_MOUSE_DOWN"); at != std::string::npos;
       at = printed.find("TORVELANE_CHART_MOUSE_DOWN", at + 1))
    ++lines;
  EXPECT_EQ(lines, 8U);
  // The trace prints window coordinates rounded to whole pixels, so the expected text is built
  // from at() and lround.
  const ui::Point first = w.at(100.0, 50.0);
  EXPECT_NE(printed.find("TORVELANE_CHART_MOUSE_DOWN {\"x\":" + std::to_string(std::lround(first.x)) +
                         ",\"y\":" + std::to_string(std::lround(first.y)) + "}\n"),
            std::string::npos)
      << printed;
}

TEST(ChartPointer, ControlSnapsDrawingsOnlyWhileAToolIsActive) {
  ChartWindow w(fixture_chart());
  LumetraChartView& chart = w.chart();
  const auto control = [&](bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    // The window id is needed for the event to be routed to this window.
    e.key.windowID = w.id.value;
    e.key.keysym.sym = SDLK_LCTRL;
    // The modifier state is filled in along with the key itself, so press and release each carry
    // the state that holds after them.
    e.key.keysym.mod = down ? KMOD_LCTRL : KMOD_NONE;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    w.push(e);
  };
  // The pointer rests off the chart: modifier changes reach it anyway.
  w.move({testing::CHART_LEFT + testing::CHART_WIDTH + 30.0F, 20.0F});
  control(true);
  // With no tool active control must leave the mode at 0, although the event does arrive.
  EXPECT_EQ(chart.engine.drawing_mode(), 0);
  control(false);
  // The tool is chosen while control is up, so it is the next key press that has to switch the
  // mode.
  chart.select_drawing_tool(1);
  control(true);
  EXPECT_EQ(chart.engine.drawing_mode(), 1);
  control(false);
  EXPECT_EQ(chart.engine.drawing_mode(), 0);
}

TEST(ChartPointer, LeavingTheChartClearsTheCrosshairAndHover) {
  // The bar countdown follows the wall clock's second: without it only the
  // pointer changes the picture.
  LumetraChartView seeded = fixture_chart();
  ASSERT_TRUE(seeded.toggle_series_flag(SeriesId{0}, "countdown_visible"));
  // The toggle flips whatever the fixture had, so this makes sure that it ended up off.
  ASSERT_FALSE(seeded.engine.series()[0].options.countdown_visible);
  ChartWindow w(std::move(seeded));
  LumetraChartView& chart = w.chart();
  ui::Window& window = w.window->window();
  // The reference picture is taken before the pointer has entered; each case has to come back to
  // exactly these pixels.
  const auto unhovered = window.capture();
  ASSERT_TRUE(unhovered);

  // This point is still inside the window but beyond the chart, so the leave has to be worked out
  // from where the pointer moved.
  SDL_Event into_margin{};
  into_margin.type = SDL_MOUSEMOTION;
  into_margin.motion.windowID = w.id.value;
  into_margin.motion.x = static_cast<Sint32>(testing::CHART_LEFT + testing::CHART_WIDTH + 30.0F);
  into_margin.motion.y = 20;
  // Here SDL reports the leave itself, and no mouse position comes with it.
  SDL_Event out_of_window{};
  out_of_window.type = SDL_WINDOWEVENT;
  out_of_window.window.windowID = w.id.value;
  out_of_window.window.event = SDL_WINDOWEVENT_LEAVE;
  struct Case {
    const char* name;
    SDL_Event leave;
  };
  for (const Case& c :
       {Case{"into the window's margin", into_margin}, Case{"out of the window", out_of_window}}) {
    SCOPED_TRACE(c.name);
    w.move(w.at(200.0, 100.0));
    ASSERT_TRUE(chart.engine.pointer().has_value());
    const auto hovered = window.capture();
    ASSERT_TRUE(hovered);
    // Without a visible difference here, the final comparison would pass even if the crosshair had
    // never been drawn.
    ASSERT_TRUE(hovered->pixels != unhovered->pixels) << "no crosshair was drawn";

    // Windows draw only when something changed: the leave itself must ask
    // for the frame that takes the crosshair away, or the old picture stays.
    const ui::FrameCounts before = window.frame_counts();
    // SDL_PushEvent takes a pointer to a mutable event, so the constant case's event is copied.
    SDL_Event leave = c.leave;
    ASSERT_EQ(SDL_PushEvent(&leave), 1);
    // Runs the application's loop for up to two seconds until one more frame is built. The test
    // asks for no frame itself, as that would hide a leave that fails to request one.
    EXPECT_TRUE(ui::testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(2)), [&] {
      return window.frame_counts().built > before.built;
    })) << "the leave asked for no frame";
    EXPECT_FALSE(chart.engine.pointer().has_value());
    EXPECT_FALSE(chart.engine.hovered_series().has_value());
    // The cursor style goes back to the crosshair, the value that the next entry into the plot
    // starts from.
    EXPECT_EQ(chart.cursor_style, CURSOR_CROSSHAIR);
    const auto left = window.capture();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->pixels == unhovered->pixels) << "the crosshair is still drawn";
  }
}

}  // namespace
}  // namespace torvelane::chart_integration
