// The drawing toolbar: its tool table, the enabled and pressed rules read
// from the active pane, the tool click, and its expanded, collapsed and
// scrolling forms in a real terminal window.
#include "terminal_chrome/drawing_toolbar.hpp"

#include <gtest/gtest.h>

#include <string>

#include "native_ui/palette_colors.hpp"
#include "terminal_fixture.hpp"
#include "workspace_surface/drawing_toolbar_buttons.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_surface::ChartView;

// Two drawings of different kinds in the form restore_drawings reads. The tests restore them with
// an empty second argument and start with nothing locked.
constexpr const char* TRENDS =
    R"([{"id":1,"kind":"trend_line","pane_index":0,"points":[[10.5,100.0],[60.0,101.0]]},)"
    R"({"id":2,"kind":"horizontal_line","pane_index":0,"points":[[20.0,100.5]]}])";

TEST(DrawingToolbar, TheToolTableKeepsToolCodesAndIconIndexesApart) {
  // Listed in tool code order, so entry i belongs to tool i. Both arrays need an entry for every
  // row of DRAWING_TOOLS, since the loop runs to the table's size and indexes them with it.
  const char* const files[] = {"cursor.svg",        "trend-line.svg",     "horizontal-line.svg",
                               "vertical-line.svg", "horizontal-ray.svg", "rectangle.svg",
                               "path.svg",          "brush.svg",          "text.svg"};
  const float sizes[] = {24, 28, 28, 28, 28, 28, 28, 24, 24};
  for (std::size_t i = 0; i < DRAWING_TOOLS.size(); ++i) {
    const DrawingToolRow& row = DRAWING_TOOLS[i];
    SCOPED_TRACE(row.id);
    // The row's position is its tool code; the lookup by tool code further down relies on the two
    // agreeing.
    EXPECT_EQ(row.tool_code, i);
    EXPECT_EQ(row.icon_set, 1);
    EXPECT_EQ(row.icon_size, sizes[i]);
    const auto icon = static_cast<ui_assets::DrawingToolIcon>(row.icon);
    EXPECT_EQ(ui_assets::drawing_tool_icon_path(icon), std::string("torvelane/icons/drawing/") + files[i]);
    // A second table maps tool codes to icons. It must name the same icon as the row, or the two
    // would show different pictures for one tool.
    EXPECT_EQ(workspace_surface::DRAWING_ICON_OF_TOOL[row.tool_code], icon);
  }
  // The icon set's own order differs: the cursor is icon 6, not 0.
  EXPECT_EQ(DRAWING_TOOLS[0].icon, 6);
  // Tool 1 is the trend line and its icon is number 0. Using a tool code as an icon index would
  // therefore draw the trend line on the cursor button.
  EXPECT_EQ(DRAWING_TOOLS[1].icon, 0);
}

TEST(DrawingToolbar, EnabledAndPressedRulesFollowTheActivePane) {
  Terminal t(TerminalLayout{{1}});
  using S = DrawingToolbarState;
  // The fields are, in order: tools enabled, active tool, delete enabled, lock enabled, lock
  // pressed, clear enabled. Without a chart view all are off and the tool is 0.
  EXPECT_EQ(drawing_toolbar_state(t.surface(0, 0).read()), (S{false, 0, false, false, false, false}));

  t.show_bars(0, 0);
  struct Case {
    const char* name;
    std::function<void(ChartView&)> set;
    S expected;
  };
  // The cases build on each other: each one changes the chart the previous one left. The last
  // therefore still has its locked, selected drawing when only the tool changes to 5, and
  // reordering the rows would change what they expect.
  const Case cases[] = {
      {"a chart without drawings: the tools only", [](ChartView&) {}, S{true, 0, false, false, false, false}},
      {"drawings, nothing selected: clear", [](ChartView& v) { ASSERT_TRUE(v.restore_drawings(TRENDS, {})); },
       S{true, 0, false, false, false, true}},
      {"a selected series: delete, not lock",
       [](ChartView& v) {
         // The drawing selection is cleared first, so delete can be enabled only by the
         // highlighted series.
         v.engine.select_drawing(std::nullopt);
         v.engine.highlight_series(v.volume_series);
         // Makes sure the highlight took hold; otherwise the case would check a chart with nothing
         // selected.
         ASSERT_TRUE(v.engine.series_highlight());
       },
       S{true, 0, true, false, false, true}},
      {"a selected unlocked drawing: delete and lock",
       [](ChartView& v) {
         // The reverse of the step before: the series lets go, so delete and lock now come from
         // the drawing alone.
         v.engine.highlight_series(std::nullopt);
         v.engine.select_drawing(v.engine.drawings.front().id);
       },
       S{true, 0, true, true, false, true}},
      {"a selected locked drawing: lock pressed",
       [](ChartView& v) { v.locked_ids.insert(*v.engine.selected_drawing()); },
       S{true, 0, true, true, true, true}},
      {"the active tool", [](ChartView& v) { v.active_tool = 5; }, S{true, 5, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No frame is drawn between the change and the check, as the rules are read from the surface
    // and not from drawn buttons.
    t.on_chart(0, 0, c.set);
    EXPECT_EQ(drawing_toolbar_state(t.surface(0, 0).read()), c.expected);
  }
}

// Uses the bounds of the last frame, so a frame must be drawn before the element is pressed.
ui::Point centre_of(const ui::Div& div) {
  const ui::Bounds b = div.bounds();
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

TEST(DrawingToolbar, AToolClickSelectsItOnEveryPaneOfTheActiveTabOnly) {
  Terminal t(TerminalLayout{{2, 1}});
  // Two panes in the active tab and one in another. All three get bars, so a tool still at 0 on
  // the other tab means it was left alone, not that there was no chart to set it on.
  t.show_bars(0, 0);
  t.show_bars(0, 1);
  t.show_bars(1, 0);
  t.frame();
  const ui::Div* trend = find(t.root(), "drawing_trend_line");
  ASSERT_NE(trend, nullptr);
  t.press(centre_of(*trend));
  t.frame();
  EXPECT_EQ(t.surface(0, 0).read().chart_view->read().active_tool, 1);
  // This pane was neither pressed nor active; it gets the tool because it shares the tab.
  EXPECT_EQ(t.surface(0, 1).read().chart_view->read().active_tool, 1);
  EXPECT_EQ(t.surface(1, 0).read().chart_view->read().active_tool, 0);
  EXPECT_EQ(drawing_toolbar_state(t.surface(0, 0).read()).active_tool, 1);

  // Without a chart view every tool is inert.
  Terminal bare(TerminalLayout{{1}});
  bare.frame();
  const ui::Div* rectangle = find(bare.root(), "drawing_rectangle");
  ASSERT_NE(rectangle, nullptr);
  bare.press(centre_of(*rectangle));
  bare.frame();
  // The button is still drawn without a chart, but pressing it must not bring a chart view into
  // being.
  EXPECT_FALSE(bare.surface(0, 0).read().chart_view.has_value());
}

TEST(DrawingToolbar, CollapsedOnlyTheExpandButtonRemainsAndThePanesTakeTheWidth) {
  Terminal t(TerminalLayout{{1}}, Terminal::sized({900, 560}));
  t.frame();
  const ui::Div* toolbar = find(t.root(), "drawing_toolbar");
  const ui::Div* collapse = find(t.root(), "drawing_toolbar_collapse");
  ASSERT_NE(toolbar, nullptr);
  ASSERT_NE(collapse, nullptr);
  EXPECT_FLOAT_EQ(toolbar->bounds().origin.x, 0.0F);
  EXPECT_FLOAT_EQ(toolbar->bounds().size.width, DRAWING_TOOLBAR_WIDTH);
  // The toolbar starts under the window's top rows, at the same 86 px where the overlay's scrim
  // begins.
  EXPECT_FLOAT_EQ(toolbar->bounds().origin.y, 86.0F);
  EXPECT_FLOAT_EQ(collapse->bounds().size.height, DRAWING_TOOLBAR_TOGGLE_HEIGHT);
  // The collapse button ends exactly at the window's bottom edge, 560.
  EXPECT_FLOAT_EQ(collapse->bounds().origin.y + collapse->bounds().size.height, 560.0F);
  const ui::Div* pane = find(t.root(), "workspace_pane");
  ASSERT_NE(pane, nullptr);
  // Expanded, the toolbar takes a column of its own and the pane starts where it ends.
  EXPECT_FLOAT_EQ(pane->bounds().origin.x, DRAWING_TOOLBAR_WIDTH);

  t.act([](workspace_tabs::TerminalApp& app, auto&) { app.drawing_toolbar_collapsed = true; });
  t.frame();
  EXPECT_EQ(find(t.root(), "drawing_toolbar"), nullptr);
  const ui::Div* expand = find(t.root(), "drawing_toolbar_expand");
  ASSERT_NE(expand, nullptr);
  // The expand button sits in the bottom left corner, from y = 532 to 560, 44 px wide.
  EXPECT_EQ(expand->bounds(), (ui::Bounds{{0, 560 - 28}, {44, 28}}));
  pane = find(t.root(), "workspace_pane");
  ASSERT_NE(pane, nullptr);
  // The pane now starts at 0, under the expand button's 44 px, so the button floats in the corner
  // instead of reserving a column.
  EXPECT_FLOAT_EQ(pane->bounds().origin.x, 0.0F);
}

TEST(DrawingToolbar, AShortWindowScrollsTheToolColumnAndKeepsTheCollapseButton) {
  Terminal t(TerminalLayout{{1}}, Terminal::sized({700, 300}));
  t.frame();
  t.frame();
  // The column has less than 300 - 86 = 214 px of height, so about 500 px of content leaves well
  // over 200 px to scroll.
  const ui::ScrollHandle& scroll = t.surface(0, 0).read().drawing_toolbar_scroll;
  // Nine tools, three actions, their gaps and paddings need about 500 px.
  EXPECT_GT(scroll.max_offset_y(), 200.0F);
  const ui::Div* collapse = find(t.root(), "drawing_toolbar_collapse");
  ASSERT_NE(collapse, nullptr);
  // The button stays at the window's bottom edge although the column overflows, so it is not part
  // of what scrolls.
  EXPECT_FLOAT_EQ(collapse->bounds().origin.y + collapse->bounds().size.height, 300.0F);
}

TEST(DrawingToolbar, ScreenshotsExpandedCollapsedAndScrolling) {
  for (const auto mode : {terminal_ui::ThemeMode::Light, terminal_ui::ThemeMode::Dark}) {
    const bool light = mode == terminal_ui::ThemeMode::Light;
    Terminal t(TerminalLayout{{1}}, Terminal::sized({900, 560}));
    testing::use_theme(t, mode);
    t.show_bars(0, 0);
    t.on_chart(0, 0, [](ChartView& v) {
      ASSERT_TRUE(v.restore_drawings(TRENDS, {}));
      // A locked, selected drawing and tool 1 give two pressed buttons at once, the lock and the
      // trend line, to compare with the unpressed cursor.
      v.engine.select_drawing(v.engine.drawings.front().id);
      v.locked_ids.insert(*v.engine.selected_drawing());
      v.active_tool = 1;
    });
    t.frame();
    SCOPED_TRACE(light ? "light" : "dark");
    const terminal_ui::DesktopTheme& theme = t.state().theme;
    // Bounds are in layout units and the screenshot in image pixels; the pixel helpers convert
    // with this factor.
    const float scale = t.window->window().scale_factor();
    const auto flat = [](ui::Rgba c) { return ui::testing::opaque_pixel(native_ui::hsla_from_rgba(c)); };
    // The active background is laid over the surface first, because the button shows that blend
    // and not the theme colour itself.
    const ui::Rgba8 pressed = flat(native_ui::flatten_over(theme.active_bg, theme.surface));
    // An element's bounds, failing the test when it is not there.
    const auto bounds = [](const Terminal& in, std::string_view id) {
      // An ASSERT cannot be used in a lambda that returns a value, so a missing element is
      // reported here and empty bounds are returned instead of reading through null.
      const ui::Div* d = find(in.root(), id);
      EXPECT_NE(d, nullptr) << id;
      return d != nullptr ? d->bounds() : ui::Bounds{};
    };
    // An icon's strokes stand off the background of its button.
    const auto ink = [&](const ui::RgbaImage& shot, const ui::Bounds& b, ui::Rgba8 backdrop) {
      // Counts the pixels at least roughly 40 away from the backdrop, so faint edge shades do not
      // pass for an icon.
      return ui::testing::pixels_apart(shot, scale, b, backdrop, 40);
    };
    {
      const ui::Bounds bar = bounds(t, "drawing_toolbar");
      const ui::Bounds cursor = bounds(t, "drawing_cursor");
      const ui::Bounds trend = bounds(t, "drawing_trend_line");
      const ui::Bounds lock = bounds(t, "drawing_lock_selected");
      const ui::Bounds collapse = bounds(t, "drawing_toolbar_collapse");
      const ui::RgbaImage shot =
          t.screenshot(light ? "drawing_toolbar_expanded_light" : "drawing_toolbar_expanded_dark");
      const auto at = [&](float x, float y) { return ui::testing::pixel_at(shot, scale, {x, y}); };
      // Sampled 2 px from the left edge, beside the cursor button, where only the toolbar's own
      // background shows.
      EXPECT_EQ(at(bar.left() + 2, cursor.center().y), flat(theme.surface)) << "the toolbar";
      // Half a pixel in from the right edge falls within the thin border. A distance of 3 is
      // allowed for rounding in the blend.
      EXPECT_LE(ui::testing::channel_distance(at(bar.right() - 0.5F, cursor.center().y),
                                              flat(native_ui::flatten_over(theme.border, theme.surface))),
                3)
          << "the toolbar's right border";
      // The point 3 px in from the corner lies on the button's background, clear of the icon in
      // the middle. The next two checks use the same spot.
      EXPECT_EQ(at(cursor.left() + 3, cursor.top() + 3), flat(theme.surface)) << "a tool not chosen";
      EXPECT_EQ(at(trend.left() + 3, trend.top() + 3), pressed) << "the chosen tool";
      EXPECT_EQ(at(lock.left() + 3, lock.top() + 3), pressed) << "the lock of a locked drawing";
      EXPECT_GT(ink(shot, cursor, flat(theme.surface)), 6U) << "a tool's icon";
      EXPECT_GT(ink(shot, trend, pressed), 6U) << "the chosen tool's icon";
      EXPECT_GT(ink(shot, collapse, flat(theme.surface)), 6U) << "the collapse button's icon";
    }
    t.act([](workspace_tabs::TerminalApp& app, auto&) { app.drawing_toolbar_collapsed = true; });
    t.frame();
    {
      EXPECT_EQ(find(t.root(), "drawing_toolbar"), nullptr);
      const ui::Bounds expand = bounds(t, "drawing_toolbar_expand");
      const ui::RgbaImage shot =
          t.screenshot(light ? "drawing_toolbar_collapsed_light" : "drawing_toolbar_collapsed_dark");
      // Near the left edge at mid height, so the background is read and not the icon.
      EXPECT_EQ(ui::testing::pixel_at(shot, scale, {expand.left() + 2, expand.center().y}),
                flat(theme.surface))
          << "the expand button";
      EXPECT_GT(ink(shot, expand, flat(theme.surface)), 6U) << "the expand button's icon";
    }

    // A second, lower window, where the column does not fit and has to scroll. It gets no bars, so
    // its tools are drawn without a chart.
    Terminal short_window(TerminalLayout{{1}}, Terminal::sized({700, 320}));
    testing::use_theme(short_window, mode);
    // Layout must have run once before the ray's unscrolled bounds can be read.
    short_window.frame();
    // The ray tool shows whole before and after the scroll.
    const ui::Bounds unscrolled = bounds(short_window, "drawing_ray");
    const ui::RgbaImage before = short_window.screenshot(light ? "drawing_toolbar_unscrolled_light"
                                                               : "drawing_toolbar_unscrolled_dark");
    // The handle is a copy, yet setting its offset moves the surface's column, as the check on the
    // ray's top shows: copies share one offset.
    ui::ScrollHandle scroll = short_window.surface(0, 0).read().drawing_toolbar_scroll;
    // A positive offset moves the content up. At 120 px the ray button stays in view, which the
    // comparison below needs.
    scroll.set_offset({0, 120});
    short_window.frame();
    {
      const ui::Bounds ray = bounds(short_window, "drawing_ray");
      const ui::Bounds collapse = bounds(short_window, "drawing_toolbar_collapse");
      EXPECT_FLOAT_EQ(ray.top(), unscrolled.top() - 120.0F);
      const ui::RgbaImage shot = short_window.screenshot(light ? "drawing_toolbar_scrolling_light"
                                                               : "drawing_toolbar_scrolling_dark");
      EXPECT_GT(ink(shot, ray, flat(theme.surface)), 6U) << "a tool scrolled into view";
      EXPECT_GT(ink(shot, collapse, flat(theme.surface)), 6U) << "the collapse button under the column";
      // The ray tool is drawn 120 px higher, pixel for pixel.
      std::size_t mismatched = 0;
      // Steps of half a unit visit every image pixel even at scale 2. Each point is compared with
      // the one 120 px lower in the earlier shot, and small differences of up to 8 are let
      // through.
      for (float y = ray.top(); y < ray.bottom(); y += 0.5F)
        for (float x = ray.left(); x < ray.right(); x += 0.5F)
          mismatched +=
              ui::testing::channel_distance(ui::testing::pixel_at(shot, scale, {x, y}),
                                            ui::testing::pixel_at(before, scale, {x, y + 120.0F})) > 8
                  ? 1
                  : 0;
      // At scale 1 each image pixel is sampled about four times, twice along each axis, so the
      // limit of 4 forgives roughly one differing pixel.
      EXPECT_LE(mismatched, 4U) << "the column scrolled";
    }
  }
}

}  // namespace
}  // namespace torvelane::terminal_chrome
