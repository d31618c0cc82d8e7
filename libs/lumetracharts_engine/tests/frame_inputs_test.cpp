/*
 * Checks how prepare_frame() turns changed inputs into new revisions. It compares the engine's
 * inputs with those of the last call and, where they differ, raises the revision and stores the
 * new number in the generations that depend on them. A cached list can then be recognised as stale
 * by its generation. The table test lets the engine settle, makes one change and looks at which
 * generations hold the latest revision.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

using testing::load;

// Which generations hold the revision `r`.
struct Bumped {
  // The order of these fields matters: bumped_to() and the constants below fill them by position.
  bool layout, frame, grid, drawings, trading, overlay, pointer, scale, series;
};

Bumped bumped_to(const Generations& g, std::uint64_t r) {
  return {g.layout_generation == r,   g.frame_generation == r,   g.grid_generation == r,
          g.drawings_generation == r, g.trading_generation == r, g.overlay_generation == r,
          g.pointer_generation == r,  g.scale_generation == r,   g.series_generation == r};
}

void expect_bumped(const Bumped& actual, const Bumped& expected) {
  EXPECT_EQ(actual.layout, expected.layout);
  EXPECT_EQ(actual.frame, expected.frame);
  EXPECT_EQ(actual.grid, expected.grid);
  EXPECT_EQ(actual.drawings, expected.drawings);
  EXPECT_EQ(actual.trading, expected.trading);
  EXPECT_EQ(actual.overlay, expected.overlay);
  EXPECT_EQ(actual.pointer, expected.pointer);
  EXPECT_EQ(actual.scale, expected.scale);
  EXPECT_EQ(actual.series, expected.series);
}

constexpr Bumped kAll{true, true, true, true, true, true, true, true, true};
constexpr Bumped kNone{};
constexpr Bumped kContent{false, false, true, true, true, true, true, true, true};
constexpr Bumped kPointer{false, false, false, false, false, true, true, false, false};
constexpr Bumped kAllButLayout{false, true, true, true, true, true, true, true, true};
constexpr Bumped kAllButLayoutAndScale{false, true, true, true, true, true, true, false, true};

// When prepare_frame() takes two steps, the check sees the generations that hold the last
// revision. For the time and price scale, the first step raises all but layout and the second all
// but layout and scale, so scale stays one behind.
TEST(PrepareFrame, GenerationTable) {
  struct Case {
    std::string name;
    std::function<void(ChartEngine&)> change;
    std::uint64_t revision_steps;
    Bumped expected;
  };
  // Some cases write engine fields directly, such as plot_left or animation_clock_ms, so
  // prepare_frame() has to find the change by comparison.
  const Case cases[] = {
      {"nothing", [](ChartEngine&) {}, 0, kNone},
      {"pointer",
       [](ChartEngine& e) {
         e.place_pointer(PointerPoint{10, 20});
       },
       1, kPointer},
      {"animation clock", [](ChartEngine& e) { e.animation_clock_ms = 16.0; }, 1, kPointer},
      {"hovered divider", [](ChartEngine& e) { e.hover_divider(0); }, 1, kPointer},
      {"resize with pointer",
       [](ChartEngine& e) {
         e.resize(900, e.height(), e.scale_factor());
         e.place_pointer(PointerPoint{1, 1});
       },
       1, kAll},
      {"plot left", [](ChartEngine& e) { e.plot_left = 40; }, 1, kAll},
      {"options", [](ChartEngine& e) { ASSERT_TRUE(e.apply_options("{}").has_value()); }, 1, kAll},
      {"series structure", [](ChartEngine& e) { e.set_series_type(0, SeriesType::Bar); }, 1, kContent},
      {"time scale", [](ChartEngine& e) { e.time_scale.set_bar_spacing(9); }, 1, kAllButLayout},
      {"price scale pan",
       [](ChartEngine& e) {
         e.panes[0].right_scale.set_range({1, 2});
       },
       1, kAllButLayoutAndScale},
      {"time and price scale",
       [](ChartEngine& e) {
         e.time_scale.set_bar_spacing(9);
         e.panes[0].right_scale.set_range({1, 2});
       },
       2, kAllButLayoutAndScale},
      // All nine for the pane count, then once more for the longer list of
      // scale revisions.
      {"pane added", [](ChartEngine& e) { e.panes.push_back(Pane{}); }, 2, kAllButLayoutAndScale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartEngine e(1024, 640, 1);
    load(e, 50);
    e.prepare_frame();
    e.prepare_frame();
    const std::uint64_t before = e.revision();
    const Generations generations_before = e.generations();
    c.change(e);
    // Operations bump on their own; only what prepare_frame adds is looked at.
    const std::uint64_t operation = e.revision();
    const Generations after_operation = e.generations();
    e.prepare_frame();
    EXPECT_EQ(e.revision() - operation, c.revision_steps);
    if (c.revision_steps == 0) {
      EXPECT_EQ(e.generations(), generations_before);
      EXPECT_EQ(e.revision(), before);
    } else {
      expect_bumped(bumped_to(e.generations(), e.revision()), c.expected);
      if (c.name == "pane added") {
        // Layout was raised in the first of the two steps and left alone in the second, so it
        // holds operation + 1 and not the latest revision.
        EXPECT_EQ(e.generations().layout_generation, operation + 1);
      } else if (!c.expected.layout) {
        // Compared with the state after the operation, which may have raised layout itself.
        EXPECT_EQ(e.generations().layout_generation, after_operation.layout_generation);
      }
    }
    // A second call without change moves nothing.
    const std::uint64_t settled = e.revision();
    e.prepare_frame();
    EXPECT_EQ(e.revision(), settled);
  }
}

TEST(PrepareFrame, FirstCallBumpsAllNine) {
  ChartEngine e(1024, 640, 1);
  e.prepare_frame();
  // All nine for the first viewport, all but layout for the first time-scale
  // revision, then all but layout and scale for the first scale revisions.
  EXPECT_EQ(e.revision(), 3u);
  EXPECT_EQ(e.generations().layout_generation, 1u);
  EXPECT_EQ(e.generations().scale_generation, 2u);
  expect_bumped(bumped_to(e.generations(), 3), kAllButLayoutAndScale);
}

// The axis font is 11/12 of the layout font, so 24 gives 22. Zero and negative sizes give the same
// 11 as size 12. The tiny 1e-310 is still positive and gets scaled, not replaced.
TEST(PrepareFrame, AxisFontSizeFollowsTheLayoutFontSize) {
  struct Case {
    const char* options;
    double expected;
  };
  const Case cases[] = {
      {R"({"layout":{"fontSize":12}})", 11.0},
      {R"({"layout":{"fontSize":24}})", 22.0},
      {R"({"layout":{"fontSize":0}})", 11.0},
      {R"({"layout":{"fontSize":-3}})", 11.0},
      {R"({"layout":{"fontSize":1e-310}})", 1e-310 * 11.0 / 12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ChartEngine e(1024, 640, 1);
    // Gives the pane an overlay so that its scale is covered as well.
    e.panes[0].overlays.push_back(OverlayScale{});
    ASSERT_TRUE(e.apply_options(c.options).has_value());
    e.prepare_frame();
    const Pane& p = e.panes[0];
    EXPECT_EQ(p.right_scale.font_size(), c.expected);
    EXPECT_EQ(p.left_scale.font_size(), c.expected);
    EXPECT_EQ(p.default_scale.font_size(), c.expected);
    EXPECT_EQ(p.overlays[0].scale.font_size(), c.expected);
    // Having set the font sizes must not look like a new change to the next call, or the revision
    // would rise with each frame.
    const std::uint64_t r = e.revision();
    e.prepare_frame();
    EXPECT_EQ(e.revision(), r);
  }
}

TEST(PrepareFrame, CrosshairPointIsClampedAndComparedByBits) {
  ChartEngine e(1024, 640, 1);
  e.plot_width = 800;
  e.plot_height = 400;
  // The point lies outside the 800 by 400 plot: x is raised to 0, and y is cut to the last pixel
  // row, 400 - 1 = 399.
  e.place_pointer(PointerPoint{-5, 1000});
  ASSERT_TRUE(e.crosshair_point().has_value());
  EXPECT_EQ(*e.crosshair_point(), (PointerPoint{0, 399}));
  e.clear_pointer();
  EXPECT_FALSE(e.crosshair_point().has_value());

  e.prepare_frame();
  // A NaN equals the same NaN; 0.0 and -0.0 differ.
  e.animation_clock_ms = std::numeric_limits<double>::quiet_NaN();
  e.prepare_frame();
  std::uint64_t r = e.revision();
  // Compared as plain numbers, NaN would differ from itself and raise the revision on each call,
  // while 0.0 and -0.0 would be equal and the last change below would go unnoticed.
  e.prepare_frame();
  EXPECT_EQ(e.revision(), r);
  e.animation_clock_ms = 0.0;
  e.prepare_frame();
  r = e.revision();
  e.animation_clock_ms = -0.0;
  e.prepare_frame();
  EXPECT_EQ(e.revision(), r + 1);
}

}  // namespace
}  // namespace lumetracharts::engine
