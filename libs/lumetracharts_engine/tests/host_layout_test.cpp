#include "lumetracharts_engine/host_layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "fixed_advance_measure.hpp"
#include "lumetracharts_engine/axes_frame_build.hpp"
#include "lumetracharts_engine/axis_metrics.hpp"

namespace lumetracharts::engine {
namespace {

using testing::FixedAdvanceMeasure;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Options are streamed into the failure message to tell table cases apart. A failed ASSERT leaves
// this helper only, so the calling test carries on.
void apply(ChartEngine& engine, std::string_view options) {
  ASSERT_TRUE(engine.apply_options(options).has_value()) << options;
}

TEST(HostLayout, TimeAxisHeightAndPlotHeight) {
  struct Case {
    const char* options;
    double chart_height;
    double axis_height;
    double plot_height;
  };
  // The plot gets what the time axis leaves, 400 - 22 = 378, but never less than 1 px, as the 10
  // px and NaN heights show. A font size of 0 gives the same axis as 12, and a minimum height
  // applies when it exceeds the computed one.
  const Case cases[] = {
      {R"({"layout":{"fontSize":12}})", 400, 22, 378},
      {R"({"layout":{"fontSize":0}})", 400, 22, 378},
      {R"({"layout":{"fontSize":24}})", 400, 32, 368},  // ceil(32) stays even
      {R"({"layout":{"fontSize":13}})", 400, 22, 378},  // ceil(21.9) = 22
      {R"({"timeScale":{"minimumHeight":30}})", 400, 30, 370},
      {R"({"timeScale":{"visible":false}})", 400, 0, 400},
      {R"({"timeScale":{"visible":false}})", kNaN, 0, 1},
      {"{}", 10, 22, 1},
  };
  for (const Case& c : cases) {
    ChartEngine engine(800, c.chart_height, 1.0);
    apply(engine, c.options);
    FixedAdvanceMeasure axis, countdown;
    compute_host_layout(engine, axis, countdown);
    EXPECT_EQ(time_axis_height(engine), c.axis_height) << c.options;
    EXPECT_EQ(engine.plot_height, c.plot_height) << c.options;
    // The layout also hands the axis font size to the price scales, which would otherwise keep an
    // old size after an options change.
    EXPECT_EQ(engine.panes[0].right_scale.font_size(),
              axis_font_size(engine.options.options().layout.font_size));
  }
}

TEST(HostLayout, StacksPanesByStretchWithSeparators) {
  ChartEngine engine(800, 423, 1.0);  // 401 px of panes over a 22 px time axis
  ASSERT_TRUE(engine.add_pane(false));
  engine.panes[0].stretch = 1;
  engine.panes[1].stretch = 3;
  FixedAdvanceMeasure axis, countdown;
  compute_host_layout(engine, axis, countdown);
  // One pixel goes to the separator. The remaining 400 px are split 1 to 3 into 100 and 300, and
  // the second pane starts at 100 + 1.
  EXPECT_EQ(engine.panes[0].top, 0);
  EXPECT_EQ(engine.panes[0].height, 100);
  EXPECT_EQ(engine.panes[1].top, 101);
  EXPECT_EQ(engine.panes[1].height, 300);
  EXPECT_EQ(engine.panes[1].right_scale.height(), 300);
  EXPECT_EQ(engine.panes[1].right_scale.top(), 101);

  // Zero, negative and NaN stretch factors all weigh 0.01.
  for (const double weak : {0.0, -5.0, kNaN}) {
    engine.panes[0].stretch = weak;
    // The second pane gets exactly the substitute weight, so equal heights of 200 prove that the
    // first one was given the same.
    engine.panes[1].stretch = 0.01;
    compute_host_layout(engine, axis, countdown);
    EXPECT_EQ(engine.panes[0].height, 200) << weak;
    EXPECT_EQ(engine.panes[1].height, 200) << weak;
  }
}

TEST(HostLayout, EmptyRightAxisIsFortySixOrItsEvenMinimum) {
  struct Case {
    double minimum_width;
    double expected;
  };
  // A minimum below 46 has no effect. An odd 51 is raised to 52, while 50.5 is kept as it is.
  for (const Case c : {Case{0, 46}, Case{51, 52}, Case{50.5, 50.5}, Case{40, 46}}) {
    ChartEngine engine(800, 400, 1.0);
    engine.panes[0].right_scale.set_minimum_width(c.minimum_width);
    FixedAdvanceMeasure axis, countdown;
    compute_host_layout(engine, axis, countdown);
    EXPECT_EQ(engine.right_scale_width, c.expected) << c.minimum_width;
    EXPECT_EQ(engine.right_axis_width, c.expected);
    EXPECT_EQ(engine.left_axis_width, 0);
    EXPECT_EQ(engine.plot_left, 0);
    // Whatever the axis takes is missing from the plot, and the time scale must follow the plot
    // width or bars would be placed for the wrong width.
    EXPECT_EQ(engine.plot_width, 800 - c.expected);
    EXPECT_EQ(engine.time_scale.width(), 800 - c.expected);
  }
}

TEST(HostLayout, NarrowLabelsGiveANarrowAxisUntilAnOverlayShows) {
  ChartEngine engine(800, 400, 1.0);
  testing::load(engine, 50);
  FixedAdvanceMeasure countdown;
  // Every text 20.3 px wide: ceil(20.3 + 12) = 33, made even.
  struct Uniform final : TextMeasure {
    std::string_view font_family() const override { return "Test"; }
    float font_size() const override { return 12.0f; }
    double text_width(std::string_view, std::uint16_t) const override { return 20.3; }
  } uniform;
  compute_host_layout(engine, uniform, countdown);
  EXPECT_EQ(engine.right_scale_width, 34);

  // A visible overlay on the right sizes the main scale from its own labels,
  // with the 34 px floor: 34 + 12.
  engine.panes[0].overlays.push_back(OverlayScale{});
  engine.panes[0].overlays.back().id = 7;
  engine.panes[0].overlays.back().visible = true;
  compute_host_layout(engine, uniform, countdown);
  // The labels' 20.3 px lie below the floor of 34, so both scales come to 46 and the side to 92.
  EXPECT_EQ(engine.right_scale_width, 46);
  EXPECT_EQ(engine.panes[0].overlays[0].axis_width, 46);
  EXPECT_EQ(engine.right_axis_width, 92);

  // A hidden overlay keeps its width and adds nothing.
  engine.panes[0].overlays[0].visible = false;
  // An odd-looking 70 shows that a hidden overlay is skipped: a computed width would have replaced
  // it. The main scale also drops its floor again and returns to 34.
  engine.panes[0].overlays[0].axis_width = 70;
  compute_host_layout(engine, uniform, countdown);
  EXPECT_EQ(engine.panes[0].overlays[0].axis_width, 70);
  EXPECT_EQ(engine.right_axis_width, 34);
}

TEST(HostLayout, SideWidthSumsVisibleScalesOfOneSide) {
  ChartEngine engine(800, 400, 1.0);
  // The widths are written directly, without a layout, because only the summing is checked here.
  engine.right_scale_width = 50;
  engine.left_scale_width = 40;
  auto add_overlay = [&](std::uint32_t id, std::uint8_t side, bool visible, double width) {
    OverlayScale overlay;
    overlay.id = id;
    overlay.side = side;
    overlay.visible = visible;
    overlay.axis_width = width;
    engine.panes[0].overlays.push_back(overlay);
  };
  add_overlay(1, SIDE_RIGHT, true, 30);
  add_overlay(2, SIDE_RIGHT, false, 99);
  add_overlay(3, SIDE_LEFT, true, 20);
  // The main scale's 50 plus the visible overlay's 30; the hidden 99 does not count.
  EXPECT_EQ(price_axis_side_width(engine, 0, SIDE_RIGHT), 80);
  EXPECT_EQ(price_axis_side_width(engine, 0, SIDE_LEFT), 20);  // the left main scale is hidden
  apply(engine, R"({"leftPriceScale":{"visible":true},"rightPriceScale":{"visible":false}})");
  // Now the left main scale joins with 40 + 20 = 60, and hiding the right one leaves its overlay's
  // 30.
  EXPECT_EQ(price_axis_side_width(engine, 0, SIDE_LEFT), 60);
  EXPECT_EQ(price_axis_side_width(engine, 0, SIDE_RIGHT), 30);
}

TEST(HostLayout, DegenerateSizesClampToOnePixel) {
  {
    ChartEngine engine(50, 400, 1.0);
    apply(engine, R"({"leftPriceScale":{"visible":true}})");
    FixedAdvanceMeasure axis, countdown;
    compute_host_layout(engine, axis, countdown);
    // Two empty axes of 46 px need more than the 50 px chart has. They keep their full width, the
    // plot is held at 1 px, and it still starts after the left axis.
    EXPECT_EQ(engine.left_axis_width + engine.right_axis_width, 92);
    EXPECT_EQ(engine.plot_width, 1);
    EXPECT_EQ(engine.plot_left, 46);
  }
  {
    ChartEngine engine(640, 400, 1.0);
    apply(engine, R"({"rightPriceScale":{"visible":false}})");
    FixedAdvanceMeasure axis, countdown;
    compute_host_layout(engine, axis, countdown);
    EXPECT_EQ(engine.left_axis_width, 0);
    EXPECT_EQ(engine.right_axis_width, 0);
    // The left axis is hidden by default, so with the right one hidden too the plot takes the full
    // width.
    EXPECT_EQ(engine.plot_width, 640);
  }
}

TEST(HostLayout, MeasuresAgainOnlyWhileWidthsMove) {
  ChartEngine engine(800, 400, 1.0);
  testing::set_bars(engine, 0, testing::make_bars(200));
  FixedAdvanceMeasure axis, countdown;
  // The time scale has no width yet: the first pass sees no bars and sizes
  // an empty axis; the second sees the prices and widens it; the third agrees.
  const std::uint64_t revision = compute_host_layout(engine, axis, countdown);
  EXPECT_EQ(engine.frame_build_counters().host_layout_passes, 3);
  EXPECT_GT(engine.right_scale_width, 46);
  // The returned revision is the one stored as laid out, which lets a caller tell whether the
  // layout is still current.
  EXPECT_EQ(revision, engine.laid_out_revision);
  EXPECT_EQ(engine.time_scale.width(), engine.plot_width);

  // The counters are cleared so that they cover the second layout alone. With nothing changed it
  // still takes two passes, but moves neither the width nor the revision.
  engine.reset_frame_build_counters();
  const double right = engine.right_scale_width;
  EXPECT_EQ(compute_host_layout(engine, axis, countdown), revision);
  EXPECT_EQ(engine.frame_build_counters().host_layout_passes, 2);
  EXPECT_EQ(engine.frame_build_counters().host_layouts, 1);
  EXPECT_EQ(engine.right_scale_width, right);
}

TEST(HostLayout, CountdownIsMeasuredAtItsWidestDigits) {
  FixedAdvanceMeasure measure;
  // Other characters are 7 px wide, so 8 is the widest digit and 88:88 measures 4 x 10 + 7 = 47.
  measure.wide_characters['8'] = 10;
  EXPECT_EQ(countdown_text_width(measure, "04:59"), 4 * 10 + 7);
  // One call for the text itself and ten for the same pattern filled with each digit. The axis
  // therefore does not change its width as the countdown ticks.
  EXPECT_EQ(measure.calls.size(), 11u);
  EXPECT_EQ(measure.calls[0].text, "04:59");
  EXPECT_EQ(measure.calls[1].text, "00:00");
  EXPECT_EQ(measure.calls[10].text, "99:99");
  // Nine and ten seconds left: the same width.
  EXPECT_EQ(countdown_text_width(measure, "00:09"), countdown_text_width(measure, "00:10"));
}

TEST(HostLayout, CrosshairExtremesShowEveryDecimal) {
  struct Case {
    const char* options;
    bool measured;
  };
  const Case cases[] = {
      {"{}", true},
      {R"({"crosshair":{"mode":2}})", false},
      {R"({"crosshair":{"horzLine":{"labelVisible":false}}})", false},
  };
  for (const Case& c : cases) {
    // A height of 222 leaves 200 px for the pane above the 22 px time axis.
    ChartEngine engine(800, 222, 1.0);
    testing::load(engine, 50);
    apply(engine, c.options);
    core::PriceScale& scale = engine.panes[0].right_scale;
    // Auto scale goes off first so that the layout keeps the range given here, and without margins
    // the pane's edges lie at its ends.
    scale.set_auto_scale(false);
    scale.set_margins(0, 0);
    scale.set_range({99.7, 101.3});
    FixedAdvanceMeasure axis, countdown;
    compute_host_layout(engine, axis, countdown);
    // floor(99.7...) + 0.11111111111111 and ceil(101.2...) - 0.11111111111111.
    EXPECT_EQ(axis.measured("99.11"), c.measured) << c.options;
    // The top price rounds up to 102, and 102 - 0.1111 prints as 101.89; at the bottom 99 + 0.1111
    // prints as 99.11. Such texts stand in for any price the crosshair could show, and are needed
    // only while its label can appear.
    EXPECT_EQ(axis.measured("101.89"), c.measured) << c.options;
  }
}

TEST(HostLayout, CrosshairLeavesEveryAxisWidthUnchanged) {
  ChartEngine engine(800, 400, 1.0);
  testing::load(engine, 100);
  apply(engine, R"({"leftPriceScale":{"visible":true}})");
  FixedAdvanceMeasure axis, countdown;
  compute_host_layout(engine, axis, countdown);
  const double left = engine.left_axis_width;
  const double right = engine.right_axis_width;

  // Placing the pointer inside the plot brings up the crosshair, whose labels must not feed back
  // into the axis widths, or the plot would shift as the pointer moves.
  engine.place_pointer(PointerPoint{300, 150});
  compute_host_layout(engine, axis, countdown);
  EXPECT_EQ(engine.left_axis_width, left);
  EXPECT_EQ(engine.right_axis_width, right);
  // The render pass has the crosshair's price label (the left scale has no
  // series), its time label and the alert button; the layout pass that sized
  // the axes has none of them.
  const AxesFrame layout = build_layout_axes_frame(engine, axis, countdown);
  // The spacing of 80 equals the layout's own, so both frames get the same tick labels and the
  // difference is due to the crosshair alone.
  const AxesFrame render = build_axes_frame(engine, 80, axis, countdown);
  EXPECT_EQ(layout.labels.size() + 3, render.labels.size());
  EXPECT_FALSE(layout.alert_button);
  EXPECT_TRUE(render.alert_button);
  const auto time_labels = [](const AxesFrame& frame) {
    return std::count_if(frame.labels.begin(), frame.labels.end(), [](const AxisLabel& label) {
      return label.axis == static_cast<std::uint8_t>(LabelAxis::CrosshairTime);
    });
  };
  EXPECT_EQ(time_labels(layout), 0);
  EXPECT_EQ(time_labels(render), 1);
}

TEST(HostLayout, SelectedRectangleLabelWidensItsAxis) {
  ChartEngine engine(800, 400, 1.0);
  testing::load(engine, 50);
  FixedAdvanceMeasure axis, countdown;
  compute_host_layout(engine, axis, countdown);
  const double before = engine.right_scale_width;
  Drawing rectangle = make_drawing(DrawingKind::rectangle);
  rectangle.id = 3;
  rectangle.points = {{40, 131.25}, {45, 140}};
  engine.drawings.push_back(rectangle);
  // One label is made far wider than the others, so the axis width shows at once whether it was
  // measured.
  axis.fixed_widths["131.25"] = 150;
  compute_host_layout(engine, axis, countdown);
  EXPECT_EQ(engine.right_scale_width, before) << "labels of an idle rectangle are hidden";
  engine.select_drawing(3);
  compute_host_layout(engine, axis, countdown);
  // The label's 150 px plus 12 px of padding, already even.
  EXPECT_EQ(engine.right_scale_width, 162);
}

TEST(HostLayout, RenderSpacingFollowsTheOptionsWhileTheLayoutKeepsEighty) {
  ChartEngine engine(800, 400, 1.0);
  EXPECT_EQ(render_time_label_spacing(engine), 80);
  EXPECT_EQ(LAYOUT_TIME_LABEL_SPACING, 80);
  apply(engine, R"({"layout":{"fontSize":20},"timeScale":{"tickMarkMaxCharacterLength":4}})");
  // Four characters at a size of 24 and 5/8 of that per character give 60. The layout uses its
  // constant instead, so this option does not alter the labels it lays out.
  EXPECT_EQ(render_time_label_spacing(engine), 4 * 24 * 5.0 / 8.0);
}

TEST(HostLayout, WidestPaneSetsTheAxesWidth) {
  ChartEngine engine(800, 400, 1.0);
  testing::load(engine, 50);
  ASSERT_TRUE(engine.add_pane(false));
  OverlayScale overlay;
  overlay.id = 4;
  overlay.visible = true;
  overlay.order = 1;
  // The overlay sits in the second pane alone, so the two panes need different widths on the same
  // side.
  engine.panes[1].overlays.push_back(overlay);
  FixedAdvanceMeasure axis, countdown;
  compute_host_layout(engine, axis, countdown);
  // Pane 0 needs its main scale, pane 1 its main scale and the overlay.
  EXPECT_EQ(price_axis_side_width(engine, 0, SIDE_RIGHT), engine.right_scale_width);
  // The overlay has no series and takes the empty width of 46. All panes share one plot width, so
  // the first pane gives up that space as well.
  EXPECT_EQ(engine.right_axis_width, engine.right_scale_width + 46);
  EXPECT_EQ(engine.plot_width, 800 - engine.right_axis_width);
}

}  // namespace
}  // namespace lumetracharts::engine
