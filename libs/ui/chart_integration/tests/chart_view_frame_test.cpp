// Whole chart views fed the fixture publication, rebuilt and painted in a
// headless window; the pictures are kept in test-output/chart_view/ to be
// judged by eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "chart_integration/chart_view.hpp"
#include "chart_integration/fixture_replay.hpp"
#include "test_support.hpp"
#include "test_support/stderr_capture.hpp"
#include "ui_framework/window.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::PointerPoint;

// Builds the busiest chart these tests need: 120 bars with volume shown, two drawings and a price
// alert. The prices come from the loaded rows, so the publication must be in place first, and the
// drawings and the alert stay within the fixture's price range whatever its numbers are.
LumetraChartView fixture_view() {
  auto fixture = fixture_replay_snapshot(120);
  EXPECT_TRUE(fixture);
  LumetraChartView view = LumetraChartView::make_with_publication(*fixture, true);
  EXPECT_TRUE(view.add_indicator(0));
  const double low = view.primary_rows.low[60];
  const double high = view.primary_rows.high[100];
  // The text is put together from pieces because the prices are known only at run time; the trend
  // line runs from logical 20 to 100 and the horizontal line has a single anchor at 40.
  const std::string drawings = R"([{"id":1,"kind":"trend_line","pane_index":0,"points":[[20,)" +
                               std::to_string(low) + "],[100," + std::to_string(high) +
                               R"(]]},{"id":2,"kind":"horizontal_line","pane_index":0,"points":[[40,)" +
                               std::to_string(high) + "]]}]";
  EXPECT_TRUE(view.restore_drawings(drawings, {}));
  ChartPriceAlert alert;
  alert.id = "alert-1";
  alert.label = "Breakout";
  alert.price = view.primary_rows.close[30];
  EXPECT_TRUE(view.replace_price_alerts({alert}));
  return view;
}

// frames_built is a difference, not a total: the frames built after the pointer was placed and the
// view had been rebuilt once for it.
struct Painted {
  ui::RgbaImage image;
  std::uint64_t frames_built = 0;
  std::string diagnostics;
};

// Rebuilds the view the given number of times within one window and paints it once at the end. The
// first round rebuilds twice, before and after the pointer is placed; later rounds change nothing.
// With renders at 4, three rounds are left that should find the frame still current.
Painted paint_view(LumetraChartView& view, const char* name, float scale, int renders) {
  Painted painted;
  // The capture starts before the window is rendered, so messages from the rebuilds as well as
  // from the paint end up in diagnostics.
  test_support::StderrCapture capture;
  painted.image = ui::testing::render(name, {1024, 640}, scale, [&](ui::Window& window) {
    for (int i = 0; i < renders; ++i) {
      view.rebuild_frame(window.content_bounds(), window, ui::testing::app().text_system(),
                         MarketUpdateKind::None);
      if (i == 0) {
        // The pointer over the plot, as the pointer handlers leave it.
        view.engine.place_pointer(PointerPoint{view.engine.plot_width * 0.6, view.engine.plot_height * 0.4});
        view.rebuild_frame(window.content_bounds(), window, ui::testing::app().text_system(),
                           MarketUpdateKind::None);
        // Stores the total so far as the baseline, which is subtracted from the final total after
        // rendering.
        painted.frames_built = view.frames_built;
      }
    }
    view.paint(window.content_bounds(), window, ui::testing::app());
  });
  painted.frames_built = view.frames_built - painted.frames_built;
  painted.diagnostics = capture.take();
  return painted;
}

TEST(ChartViewFrame, AWholeChartIsRebuiltOnlyWhenSomethingChanged) {
  // Both scales are run because the pixel check below converts layout units to device pixels, and
  // an error in that step could stay hidden at 1x.
  for (const float scale : {1.0F, 2.0F}) {
    SCOPED_TRACE(scale);
    LumetraChartView view = fixture_view();
    const Painted painted = paint_view(view, scale == 1.0F ? "chart_view" : "chart_view_2x", scale, 4);
    // Three renders after the pointer moved found nothing to rebuild.
    EXPECT_EQ(painted.frames_built, 0U);
    EXPECT_EQ(painted.diagnostics.find("lumetra frame skipped"), std::string::npos) << painted.diagnostics;
    EXPECT_TRUE(view.initial_fit_done);
    EXPECT_FALSE(view.layout_dirty);
    // Volume is drawn over the price pane here and has no pane of its own, so one band is
    // expected.
    ASSERT_EQ(view.pane_bands.size(), 1U);
    EXPECT_GT(view.engine.right_axis_width, 20.0);
    EXPECT_FALSE(view.frame_cache.frame_commands.commands.empty());

    // The newest candle's body: the middle of the bar between open and
    // close has the candle's colour.
    const auto& rows = view.primary_rows;
    const std::size_t last = rows.size() - 1;
    const double mid = (rows.open[last] + rows.close[last]) / 2.0;
    const auto y = view.engine.series_price_to_y(0, mid);
    // The conversion can yield no value, so this has to hold before y is dereferenced.
    ASSERT_TRUE(y.has_value());
    const auto logical = view.engine.data.series_view_or_empty(0).time_index().logical_of(last);
    // index_to_x counts from the left edge of the plot, so plot_left is added to reach window
    // coordinates.
    const double x = view.engine.plot_left + view.engine.time_scale.index_to_x(static_cast<double>(logical));
    const auto* record = view.engine.find_series(0);
    const std::uint32_t expected = view.engine.series_color_at_row(*record, last, false, 0.0);
    // Layout units are multiplied by the scale and rounded to the nearest device pixel: an x of
    // 100.3 at 2x is 200.6 and reads pixel 201.
    const auto pixel = painted.image.pixel(static_cast<std::uint32_t>(std::lround(x * scale)),
                                           static_cast<std::uint32_t>(std::lround(*y * scale)));
    // Unpacks 0xRRGGBBAA by shifting each byte down and cutting off the rest. The opacity byte is
    // ignored and 255 is used, since the pixel is read from the finished picture.
    const ui::Rgba8 want{static_cast<std::uint8_t>(expected >> 24), static_cast<std::uint8_t>(expected >> 16),
                         static_cast<std::uint8_t>(expected >> 8), 255};
    // A distance of up to 8 is allowed, so small rounding differences in the colour do not fail
    // the test.
    EXPECT_LE(ui::testing::channel_distance(pixel, want), 8) << "at " << x << "," << *y;
  }
}

TEST(ChartViewFrame, AScaleChangeRebuildsAndATinyOneKeepsTheTextCache) {
  LumetraChartView view = fixture_view();
  (void)ui::testing::render("chart_view_scale", {640, 400}, 1.0F, [&](ui::Window& window) {
    auto& text = ui::testing::app().text_system();
    view.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::None);
    view.paint(window.content_bounds(), window, ui::testing::app());
    // Later counts are compared with this one, so the test does not depend on how many frames the
    // first build took.
    const std::uint64_t built = view.frames_built;
    // The scale moves by only 0.00005, yet the frame must be built again: the frame count treats
    // even this as a change.
    window.set_offscreen_scale_factor(1.00005F);
    view.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::None);
    EXPECT_EQ(view.frames_built, built + 1);
    // Hits and misses are added together because either proves the point: the painter still has
    // shaped lines on its counters after the scale change.
    EXPECT_GT(view.painter.counters().shaped_line_misses + view.painter.counters().shaped_line_hits, 0U);
    // The scale is unchanged since the last build, so the next frame is owed to this call and to
    // nothing else.
    view.invalidate_frame();
    view.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::Append);
    EXPECT_EQ(view.frames_built, built + 2);
  });
}

// A market update invalidates the frame; the next build fills the layers it
// had instead of allocating them again, even when it needs far fewer
// commands.
TEST(ChartViewFrame, AnInvalidatedFrameIsBuiltIntoTheLayersOfTheLastOne) {
  LumetraChartView view = fixture_view();
  (void)ui::testing::render("chart_view_reused", {640, 400}, 1.0F, [&](ui::Window& window) {
    auto& text = ui::testing::app().text_system();
    view.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::None);
    ASSERT_FALSE(view.frame_cache.panes.empty());
    // The address of a layer's first command stands for its storage: if it is the same after the
    // next build, the commands were written into the same memory. Addresses are kept as plain
    // pointers for comparison and are not read through.
    std::array<const void*, lumetracharts::render::PANE_LAYER_COUNT> storage{};
    std::array<std::size_t, lumetracharts::render::PANE_LAYER_COUNT> sizes{};
    for (std::size_t i = 0; i < storage.size(); ++i) {
      storage[i] = view.frame_cache.panes[0].layers[i].begin();
      sizes[i] = view.frame_cache.panes[0].layers[i].size();
    }
    // The fullest layer is followed because a smaller view shows most clearly there; on a tie
    // max_element gives the first.
    const std::size_t fullest =
        static_cast<std::size_t>(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
    // With more than 20 commands at the start there is room for the count to shrink and still stay
    // above zero.
    ASSERT_GT(sizes[fullest], 20U);

    view.invalidate_frame();
    // The panes look empty at once, although the storage of their layers has to survive for the
    // next build.
    EXPECT_TRUE(view.frame_cache.panes.empty());
    // A few bars in view: a fraction of the commands.
    view.engine.time_scale.set_visible_logical_range(115, 119, true);
    // The visible range has just changed, so the engine is told to produce its commands anew and
    // not to reuse those of the wide view.
    view.engine.invalidate_all();
    const std::uint64_t built = view.frames_built;
    view.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::Append);
    EXPECT_EQ(view.frames_built, built + 1);
    ASSERT_FALSE(view.frame_cache.panes.empty());
    const lumetracharts::render::CommandLayer& again = view.frame_cache.panes[0].layers[fullest];
    // Both limits are needed: an empty layer would also be smaller, but would show nothing about
    // refilling it.
    EXPECT_GT(again.size(), 0U);
    EXPECT_LT(again.size(), sizes[fullest]);
    for (std::size_t i = 0; i < storage.size(); ++i) {
      // A layer without storage the first time has nothing to hand on, so it is left out of the
      // comparison.
      if (storage[i] != nullptr) {
        EXPECT_EQ(view.frame_cache.panes[0].layers[i].begin(), storage[i]) << "layer " << i;
      }
    }
  });
}

// Returns the first text command that matches exactly, or null when there is none. The pointer
// refers into the view's frame cache, so use it before the frame is rebuilt.
const lumetracharts::render::Text* find_text(const LumetraChartView& view, std::string_view text) {
  for (const auto& command : view.frame_cache.frame_commands.commands) {
    if (const auto* found = command.get_if<lumetracharts::render::Text>();
        found != nullptr && found->text == text)
      return found;
  }
  return nullptr;
}

// Full-width rectangles at y of the colour.
std::size_t fills_at(const LumetraChartView& view, std::int32_t y, std::uint32_t color) {
  std::size_t n = 0;
  for (const auto& command : view.frame_cache.frame_commands.commands) {
    // Commands are in device pixels, so the engine's width is scaled and rounded before comparing:
    // 800 at 2x is 1600. Requiring x to be 0 as well keeps shorter rectangles of the same colour
    // out of the count.
    if (const auto* fill = command.get_if<lumetracharts::render::FillRect>();
        fill != nullptr && fill->x == 0 && fill->y == y && fill->color == color &&
        fill->width ==
            static_cast<std::int32_t>(std::lround(view.engine.width() * view.engine.scale_factor())))
      ++n;
  }
  return n;
}

TEST(ChartViewFrame, HostOverlayWatermarkAndSeparators) {
  // align is 0 for left, 1 for centre and 2 for right. align and weight are not looked at when
  // drawn is false.
  struct Case {
    const char* name;
    const char* options;
    float scale;
    bool drawn;
    std::uint8_t align;
    std::uint16_t weight;
  };
  const Case cases[] = {
      {"left, bold",
       R"({"watermark":{"visible":true,"text":"TVX 1m","horzAlign":"left","fontStyle":"bold"}})", 1.0F, true,
       0, 700},
      {"right at 2x", R"({"watermark":{"visible":true,"text":"TVX 1m","horzAlign":"right"}})", 2.0F, true, 2,
       400},
      {"middle centres", R"({"watermark":{"visible":true,"text":"TVX 1m","horzAlign":"middle"}})", 1.0F, true,
       1, 400},
      {"empty text", R"({"watermark":{"visible":true,"text":"","horzAlign":"left"}})", 1.0F, false, 0, 0},
      {"hidden", R"({"watermark":{"visible":false,"text":"TVX 1m"}})", 1.0F, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumetraChartView view = fixture_view();
    ASSERT_TRUE(view.engine.apply_options(c.options));
    // A separator colour that does not parse falls back to the right axis
    // border's colour.
    ASSERT_TRUE(view.engine.apply_options(
        R"({"layout":{"panes":{"separatorColor":"not a colour"}},"rightPriceScale":{"borderColor":"#123456"}})"));
    // A separator needs a second pane, and the volume series is moved there to give it content.
    const auto pane = view.engine.add_pane(false);
    ASSERT_TRUE(pane.has_value());
    ASSERT_TRUE(view.engine.move_series_to_pane(view.volume_series, *pane, 1.0));
    (void)ui::testing::render("chart_view_overlay", {800, 500}, c.scale, [&](ui::Window& window) {
      // Rebuilding is enough without painting, because the checks read the frame's commands and
      // not its pixels.
      view.rebuild_frame(window.content_bounds(), window, ui::testing::app().text_system(),
                         MarketUpdateKind::None);
    });
    ASSERT_EQ(view.engine.panes.size(), 2U);
    const double s = c.scale;
    // The pane's top in device pixels. The search is made one layout unit higher, which is
    // separator_y - 1 at 1x and separator_y - 2 at 2x. The fallback border #123456 appears as
    // 0x123456FF, fully opaque.
    const std::int32_t separator_y = static_cast<std::int32_t>(std::lround(view.engine.panes[1].top * s));
    // The separator lies on the boundary, half a pixel above the pane's top.
    EXPECT_EQ(fills_at(view, separator_y - static_cast<std::int32_t>(c.scale), 0x123456FFu), 1U);
    const auto* watermark = find_text(view, "TVX 1m");
    // The assertion stops the test if presence and expectation differ, so past the check below the
    // pointer is known not to be null.
    ASSERT_EQ(watermark != nullptr, c.drawn);
    if (!c.drawn)
      continue;
    EXPECT_EQ(watermark->align, c.align);
    EXPECT_EQ(watermark->weight, c.weight);
    const double left = view.engine.plot_left;
    const double width = view.engine.plot_width;
    // x is the anchor that the alignment refers to, not the left edge of the text. With a plot
    // from 0 to 700 it is 0 for left, 700 for right and 350 for centre.
    const double expected_x = c.align == 0 ? left : c.align == 2 ? left + width : left + width / 2.0;
    EXPECT_NEAR(watermark->x, expected_x * s, 1e-3);
    EXPECT_NEAR(watermark->y, view.engine.plot_height / 2.0 * s, 1e-3);
    // The options give no font size, so this is the default: 48 at 1x and 96 at 2x.
    EXPECT_FLOAT_EQ(watermark->size, static_cast<float>(48.0 * s));
  }
}

// Tracing is decided when a view is created, so the variable is set just for the first view and
// removed before the next. An empty value is enough to switch it on, and removing it keeps it from
// reaching later tests.
TEST(ChartViewFrame, EvidenceLinesOnlyWhenAskedForAtCreation) {
  ASSERT_EQ(setenv("TORVELANE_LIVE_EVIDENCE", "", 1), 0);
  LumetraChartView traced = fixture_view();
  ASSERT_EQ(unsetenv("TORVELANE_LIVE_EVIDENCE"), 0);
  LumetraChartView quiet = fixture_view();
  // An empty chart spends its initial fit on its first layout pass.
  LumetraChartView empty = LumetraChartView::make(false);
  EXPECT_TRUE(traced.trace);
  EXPECT_FALSE(quiet.trace);
  std::string traced_lines;
  std::string quiet_lines;
  (void)ui::testing::render("chart_view_trace", {640, 400}, 1.0F, [&](ui::Window& window) {
    auto& text = ui::testing::app().text_system();
    {
      // Each capture lives in its own block, so the first has ended before the second starts and
      // the lines of the views do not mix.
      test_support::StderrCapture capture;
      traced.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::Snapshot);
      // Without this the second rebuild would find a current frame and build nothing, so it would
      // leave no line to check.
      traced.invalidate_frame();
      traced.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::TailReplace);
      // The trace stops after 256 lines.
      traced.rebuild_trace_count = 256;
      // This build does take place, but with the counter at the cap it must print nothing.
      traced.invalidate_frame();
      traced.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::Append);
      traced_lines = capture.take();
    }
    {
      test_support::StderrCapture capture;
      quiet.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::Snapshot);
      empty.rebuild_frame(window.content_bounds(), window, text, MarketUpdateKind::None);
      quiet_lines = capture.take();
    }
  });
  // Counts matches by searching on from one character past each hit.
  const auto count = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  // Three frames were built, but the last came after the cap, which leaves two lines.
  EXPECT_EQ(count(traced_lines, "TORVELANE_CHART_REBUILD {\"micros\":"), 2U) << traced_lines;
  // The first build includes the layout. The second, for a changed tail, has layout false because
  // invalidating the frame alone does not call for a new layout.
  EXPECT_EQ(count(traced_lines, ",\"layout\":true,\"data\":\"snapshot\"}\n"), 1U) << traced_lines;
  EXPECT_EQ(count(traced_lines, ",\"layout\":false,\"data\":\"tail_replace\"}\n"), 1U) << traced_lines;
  EXPECT_EQ(count(traced_lines, "append"), 0U) << traced_lines;
  // The counter stays at the cap and does not count the lines that were held back.
  EXPECT_EQ(traced.rebuild_trace_count, 256U);
  EXPECT_EQ(count(quiet_lines, "TORVELANE_CHART_REBUILD"), 0U) << quiet_lines;
  EXPECT_TRUE(empty.initial_fit_done);
}

}  // namespace
}  // namespace torvelane::chart_integration
