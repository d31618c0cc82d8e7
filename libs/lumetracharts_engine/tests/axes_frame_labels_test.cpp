// The labels that series, price lines, drawings, primitives and the
// crosshair put on the axes.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "fixed_advance_measure.hpp"
#include "lumetracharts_engine/axes_frame_build.hpp"
#include "lumetracharts_engine/host_layout.hpp"

namespace lumetracharts::engine {
namespace {

using testing::FixedAdvanceMeasure;

constexpr std::int64_t kStart = 1709251200;  // 2024-03-01
constexpr std::int64_t kDay = 86400;

// render() runs the host layout each time, so plot_left, plot_width and price coordinates read
// after it match the returned frame. Read them after rendering, not before.
struct Chart {
  // Passing 0 leaves series 0 without data, so a test can load bars with its own interval.
  explicit Chart(std::size_t bars = 30) : engine(800, 400, 1.0) {
    engine.time_scale.set_width(800);
    if (bars > 0)
      testing::set_bars(engine, 0, testing::make_bars(bars, kStart, kDay));
  }
  // EXPECT lets the test run on after rejected options, so a later failure may be a consequence of
  // this one.
  void options(std::string_view text) { EXPECT_TRUE(engine.apply_options(text).has_value()) << text; }
  void series_options(SeriesId id, std::string_view text) {
    EXPECT_TRUE(engine.apply_series_options(id, text));
  }
  AxesFrame render() {
    compute_host_layout(engine, axis, countdown);
    return build_axes_frame(engine, render_time_label_spacing(engine), axis, countdown);
  }
  ChartEngine engine;
  FixedAdvanceMeasure axis{7.0};
  FixedAdvanceMeasure countdown{6.0};
};

// Returns the first match, which matters when two boxes share a text. The pointer refers into the
// frame: assigning a new frame to the same variable makes earlier results invalid, so look labels
// up again.
const AxisLabel* boxed(const AxesFrame& frame, std::string_view text) {
  for (const AxisLabel& label : frame.labels) {
    if (label.text == text && label.box.tag == LABEL_BOXED)
      return &label;
  }
  return nullptr;
}

TEST(AxesFrameLabels, SimpleStackSitsOnTheLastValue) {
  Chart chart;
  // Without the countdown the stack is the value box alone.
  chart.series_options(0, R"({"countdown_visible":false})");
  const AxesFrame frame = chart.render();
  const AxisLabel* stack = boxed(frame, "130.00");
  ASSERT_NE(stack, nullptr);
  const double y = *chart.engine.series_price_to_y(0, 130.0);
  // The 15 px box is centred on the last close.
  EXPECT_EQ(stack->box.y, y - 7.5);
  EXPECT_EQ(stack->box.height, 15);
  EXPECT_EQ(stack->box.x, chart.engine.plot_left + chart.engine.plot_width);
  // "130.00" has six characters of 7 px, plus 12 px of padding, 54 in all.
  EXPECT_EQ(stack->box.width, 6 * 7.0 + 12.0);
  // A value box on its own needs no group; one is set when a countdown joins it.
  EXPECT_FALSE(stack->group);
  EXPECT_EQ(stack->text_x, stack->box.x + 8);
}

TEST(AxesFrameLabels, CountdownOnlyStackRoundsBothOuterCorners) {
  Chart chart;
  chart.series_options(0, R"({"last_value_visible":false})");
  // The newest bar starts at day 29 and ends at day 30, so this leaves nine seconds.
  chart.engine.set_now(static_cast<double>(kStart + 30 * kDay - 9));
  const AxesFrame frame = chart.render();
  const AxisLabel* countdown = boxed(frame, "00:09");
  ASSERT_NE(countdown, nullptr);
  EXPECT_EQ(countdown->box.height, 14);
  // With no value box above, the countdown box rounds entry 1 as well as entry 3. In a full stack
  // the value box has entry 1.
  EXPECT_EQ(countdown->corners, (std::array<std::uint8_t, 4>{0, 1, 0, 1}));
  EXPECT_EQ(boxed(frame, "130.00"), nullptr);
}

TEST(AxesFrameLabels, BidAndAskStacksTouchOnceAligned) {
  for (const bool align : {true, false}) {
    Chart chart;
    // The bid equals the last close, so both boxes want the same place. The ask at 140 stands
    // apart.
    chart.series_options(0, R"({"bid_ask_visible":true,"bid":130,"ask":140,"countdown_visible":false})");
    // An empty object keeps the default, which aligns the labels.
    chart.options(align ? "{}" : R"({"rightPriceScale":{"alignLabels":false}})");
    const AxesFrame frame = chart.render();
    // The last value and the bid both read 130.00. boxed() gives the first, the last value's, so
    // the bid has to be found by its group.
    const AxisLabel* last = boxed(frame, "130.00");
    std::vector<const AxisLabel*> bid_boxes;
    for (const AxisLabel& label : frame.labels) {
      if (label.group == bid_ask_stack_id(0, false))
        bid_boxes.push_back(&label);
    }
    ASSERT_NE(last, nullptr);
    // The "Bid" title lies outside the group, so the group holds just the price box.
    ASSERT_EQ(bid_boxes.size(), 1u);
    const AxisLabel& bid = *bid_boxes[0];
    EXPECT_EQ(bid.text, "130.00");
    EXPECT_EQ(bid.box.fill, 0x3E63DDFFu);
    // Aligned boxes are moved apart by exactly one box height, 15 px, and unaligned ones overlap
    // fully. The absolute value leaves open which of them is on top.
    EXPECT_EQ(std::fabs(bid.box.y - last->box.y), align ? 15.0 : 0.0);
    const auto title = std::find_if(frame.labels.begin(), frame.labels.end(),
                                    [](const AxisLabel& label) { return label.text == "Bid"; });
    ASSERT_NE(title, frame.labels.end());
    // Titles sit over the plot and end at its right edge, where the axis column begins.
    EXPECT_EQ(title->box.x + title->box.width, chart.engine.plot_left + chart.engine.plot_width);
    const AxisLabel* ask = boxed(frame, "140.00");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->group, bid_ask_stack_id(0, true));
    EXPECT_EQ(ask->box.fill, 0xF7525FFFu);
  }
}

TEST(AxesFrameLabels, NonPrimarySeriesScrolledPastItsNewestBarIsOutlined) {
  Chart chart(60);
  const SeriesId second = chart.engine.add_series(SeriesType::Line);
  testing::set_bars(chart.engine, second, testing::make_bars(60, kStart, kDay));
  // Countdowns are off for both series, so each stack is one box and the count below can be 2.
  chart.series_options(second, R"({"countdown_visible":false})");
  chart.series_options(0, R"({"countdown_visible":false})");
  // Shows about the first 30 of 60 days, so the newest bar of both series is out of view to the
  // right. The two series have the same data; being primary is what separates them.
  chart.engine.set_visible_time_range(static_cast<double>(kStart), static_cast<double>(kStart + 30 * kDay));
  const AxesFrame frame = chart.render();
  const auto stacks = std::count_if(frame.labels.begin(), frame.labels.end(), [](const AxisLabel& label) {
    return label.box.tag == LABEL_BOXED && label.axis == 1;
  });
  ASSERT_EQ(stacks, 2);
  // Both pointers start null and are checked after the loop, because a frame with two boxes of the
  // same kind would leave one unset.
  const AxisLabel* outlined = nullptr;
  const AxisLabel* filled = nullptr;
  for (const AxisLabel& label : frame.labels) {
    if (label.box.tag != LABEL_BOXED)
      continue;
    (label.border.tag == 1 ? outlined : filled) = &label;
  }
  ASSERT_NE(outlined, nullptr);
  ASSERT_NE(filled, nullptr);
  // Border and text in the series colour; the primary series stays filled.
  EXPECT_EQ(outlined->border.width, 1.0);
  EXPECT_EQ(outlined->text_color, outlined->border.color);
  EXPECT_EQ(filled->border.tag, 0u);
  // The outlined box is filled with 0x141414, so text in that colour could not be read.
  EXPECT_NE(outlined->text_color, 0x141414FFu);
  EXPECT_EQ(outlined->box.fill, 0x141414FFu);
}

TEST(AxesFrameLabels, PriceLinesAndHorizontalDrawings) {
  Chart chart;
  // With the last value and countdown off, the boxes in the frame come from the price lines and
  // the drawing.
  chart.series_options(0, R"({"countdown_visible":false,"last_value_visible":false})");
  // Yellow is a light line colour and 0x000080 a dark one, so the text colours checked below,
  // black and white, show that contrast picks them.
  chart.engine.add_series_price_line(0, 110.0, 0xFFFF00FFu, 1, 0, "Stop");
  chart.engine.add_series_price_line(0, 115.0, 0x000080FFu, 1, 0, "");
  Drawing line = make_drawing(DrawingKind::horizontal_line);
  line.id = 5;
  line.points = {{3, 120}};
  // A colour that does not parse makes the label fall back to the accent fill, checked further
  // down.
  line.style.color = "not a colour";
  chart.engine.drawings.push_back(line);
  AxesFrame frame = chart.render();
  const AxisLabel* titled = boxed(frame, "Stop");
  ASSERT_NE(titled, nullptr);
  EXPECT_EQ(titled->text_color, 0x000000FFu);
  EXPECT_EQ(titled->text_y, *chart.engine.series_price_to_y(0, 110.0));
  const AxisLabel* untitled = boxed(frame, "115.00");
  ASSERT_NE(untitled, nullptr);
  EXPECT_EQ(untitled->text_color, 0xFFFFFFFFu);
  // The line's own label colours win when they parse.
  std::vector<SeriesPriceLine>& lines = ChartEngineTestPeer::record(chart.engine, 0).price_lines;
  // Entries follow the order in which the lines were added: 0 is "Stop" and 1 is the line at 115.
  // The edits go straight to the stored record and take effect at the next render.
  lines[1].axis_label_color = "#ffffff";
  lines[0].axis_label_text_color = "#ff0000";
  lines[0].axis_label_color = "nonsense";
  // This assignment ends the life of the labels behind titled and untitled; the checks below look
  // them up anew.
  frame = chart.render();
  EXPECT_EQ(boxed(frame, "115.00")->box.fill, 0xFFFFFFFFu);
  EXPECT_EQ(boxed(frame, "115.00")->text_color, 0x000000FFu);
  // The label colour "nonsense" does not parse, so the box keeps the line's own yellow, while the
  // valid text colour still applies.
  EXPECT_EQ(boxed(frame, "Stop")->box.fill, 0xFFFF00FFu);
  EXPECT_EQ(boxed(frame, "Stop")->text_color, 0xFF0000FFu);
  const AxisLabel* drawing = boxed(frame, "120.00");
  ASSERT_NE(drawing, nullptr);
  EXPECT_EQ(drawing->box.fill, 0x3E63DDFFu);

  // With the right axis hidden the drawing's label stays at the plot's edge.
  chart.options(R"({"rightPriceScale":{"visible":false}})");
  frame = chart.render();
  drawing = boxed(frame, "120.00");
  ASSERT_NE(drawing, nullptr);
  EXPECT_EQ(drawing->box.x, chart.engine.plot_left + chart.engine.plot_width);
  // A price line's label goes away with its axis, unlike the drawing's.
  EXPECT_EQ(boxed(frame, "Stop"), nullptr);
}

TEST(AxesFrameLabels, PrimitiveTimeLabelsStayInsideTheTimeAxis) {
  Chart chart;
  // A failed ASSERT in the lambda returns from the lambda alone, so the test would go on without
  // that primitive.
  const auto add = [&](std::int64_t time, std::string text) {
    NativePrimitive primitive;
    primitive.kind = PRIMITIVE_TIME_LABEL;
    primitive.time = time;
    primitive.text = std::move(text);
    primitive.fill_color = 0xFFFFFFFFu;
    ASSERT_TRUE(chart.engine.insert_native_primitive(0, std::move(primitive)));
  };
  add(kStart, "First");
  add(kStart + 29 * kDay, "Last");     // the newest bar
  add(kStart + 29 * kDay + 1, "Off");  // not a bar time
  const AxesFrame frame = chart.render();
  const AxisLabel* first = boxed(frame, "First");
  const AxisLabel* last = boxed(frame, "Last");
  ASSERT_NE(last, nullptr);
  // The time has to match a bar exactly: one second after the newest bar gives no label.
  EXPECT_EQ(boxed(frame, "Off"), nullptr);
  EXPECT_EQ(last->box.y, chart.engine.plot_height);
  EXPECT_EQ(last->box.height, 22);
  // Four characters of 7 px plus 12 px of padding, 40 in all.
  EXPECT_EQ(last->box.width, 4 * 7.0 + 12.0);
  EXPECT_EQ(last->text_color, 0x000000FFu);
  // text_x is the middle of the box, so a box that is moved to stay inside the axis must take its
  // text along.
  EXPECT_EQ(last->text_x, last->box.x + last->box.width / 2);
  EXPECT_LE(last->box.x + last->box.width, chart.engine.plot_left + chart.engine.time_scale.width());
  ASSERT_NE(first, nullptr);
  // This label needs no moving, so its text stands right at the first bar's x.
  EXPECT_EQ(first->text_x, chart.engine.plot_left + chart.engine.time_scale.index_to_x(0));
}

TEST(AxesFrameLabels, CrosshairLabelsOnEveryShownAxis) {
  // price_labels counts the crosshair's price boxes over both sides; time_label says whether its
  // time box is expected.
  struct Case {
    const char* what;
    const char* options;
    bool placing;
    std::size_t price_labels;
    bool time_label;
  };
  const Case cases[] = {
      {"both axes", R"({"leftPriceScale":{"visible":true}})", false, 2, true},
      {"hidden mode", R"({"crosshair":{"mode":2}})", false, 0, false},
      {"no price label", R"({"crosshair":{"horzLine":{"labelVisible":false}}})", false, 0, true},
      {"placing a drawing", "{}", true, 0, false},
  };
  for (const Case& c : cases) {
    Chart chart;
    chart.options(c.options);
    const SeriesId left = chart.engine.add_series(SeriesType::Line);
    testing::set_bars(chart.engine, left, testing::make_bars(30, kStart, kDay));
    // The left axis needs a series of its own, or there would be no price to show there. In the
    // cases that leave the left axis hidden it adds no label.
    chart.engine.move_series_to_scale(left, PriceScaleKind::Left, 0);
    if (c.placing) {
      ASSERT_TRUE(chart.engine.begin_placement(DrawingKind::trend_line, std::nullopt));
    }
    // x lies far outside the chart while y stays inside the pane, so the price labels are ordinary
    // and the time label shows the clamping.
    chart.engine.place_pointer(PointerPoint{5000, 100});  // beyond the right edge
    const AxesFrame frame = chart.render();
    std::vector<const AxisLabel*> price;
    const AxisLabel* time = nullptr;
    // The crosshair's time label is the one on axis 2. Its price boxes are 19 px high, which tells
    // them from the 15 px value boxes and the 14 px countdown boxes.
    for (const AxisLabel& label : frame.labels) {
      if (label.axis == 2)
        time = &label;
      else if (label.box.tag == LABEL_BOXED && label.box.height == 19 && !label.text.empty())
        price.push_back(&label);
    }
    ASSERT_EQ(price.size(), c.price_labels) << c.what;
    EXPECT_EQ(time != nullptr, c.time_label) << c.what;
    if (c.price_labels == 2) {
      EXPECT_EQ(price[0]->align, 0) << "the right axis first";
      EXPECT_EQ(price[1]->align, 1);
      EXPECT_EQ(price[0]->box.fill, 0x262626FFu);
    }
    if (time != nullptr) {
      // Clamped to the last column: the newest bar, ending at the right edge.
      EXPECT_EQ(time->box.x + time->box.width, chart.engine.plot_left + chart.engine.time_scale.width())
          << c.what;
      // Alignment 2 goes with a box whose right end is fixed.
      EXPECT_EQ(time->align, 2);
    }
  }
}

TEST(AxesFrameLabels, OverlayAxesGetABorderAndTheirOwnTicks) {
  Chart chart;
  const SeriesId overlay_series = chart.engine.add_series(SeriesType::Line);
  testing::set_bars(chart.engine, overlay_series, testing::make_bars(30, kStart, kDay));
  OverlayScale overlay;
  overlay.id = 9;
  overlay.order = 1;
  overlay.visible = true;
  // The overlay scale must be in the pane before the series moves to it, as the move names it by
  // its id, 9.
  chart.engine.panes[0].overlays.push_back(overlay);
  chart.engine.move_series_to_scale(overlay_series, PriceScaleKind::Overlay, 9);
  chart.options(R"({"rightPriceScale":{"borderColor":"#ff0000"}})");
  ASSERT_TRUE(
      chart.engine.apply_price_scale_options(0, PriceScaleKind::Right, 0, R"({"ticks_visible":true})"));
  const AxesFrame frame = chart.render();
  const auto overlay_box =
      chart.engine.price_axis_box(0, PriceScaleKind::Overlay, chart.engine.panes[0].overlays[0].id);
  ASSERT_TRUE(overlay_box);
  ASSERT_EQ(frame.bands.size(), 1u);
  // The border is a band 1 px wide at the left edge of the overlay's box, over the full pane
  // height. Its colour comes from the right scale's borderColor option.
  EXPECT_EQ(frame.bands[0], (AxisBand{overlay_box->x, 0, 1, chart.engine.panes[0].height, 0xFF0000FFu}));
  // Ticks for the main scale only, each at its label.
  ASSERT_FALSE(frame.price_ticks.empty());
  // The ticks share the x of the plot's right edge, where the main axis starts; one drawn for the
  // overlay at its own box would fail this.
  for (const PriceAxisTick& tick : frame.price_ticks)
    EXPECT_EQ(tick.x, chart.engine.plot_left + chart.engine.plot_width);
}

TEST(AxesFrameLabels, LogarithmicScalesLabelPrices) {
  Chart chart;
  // A bid of 100 makes a missed conversion easy to spot, since its base-10 logarithm is exactly 2.
  chart.series_options(0, R"({"bid_ask_visible":true,"bid":100,"countdown_visible":false})");
  core::PriceScale& scale = chart.engine.panes[0].right_scale;
  // In this mode the scale works on logarithms, so each source of labels has to turn its value
  // back into a price: the bid, the last value, the alert and the crosshair.
  scale.set_mode(core::PriceScaleMode::Logarithmic);
  ChartPriceAlert alert;
  alert.id = "log";
  alert.price = 120;
  ASSERT_TRUE(chart.engine.replace_price_alerts({alert}).has_value());
  chart.engine.place_pointer(PointerPoint{300, 100});
  const AxesFrame frame = chart.render();
  // The logarithm of 100 would read 2.00.
  EXPECT_NE(boxed(frame, "100.00"), nullptr);
  EXPECT_NE(boxed(frame, "130.00"), nullptr);
  EXPECT_NE(boxed(frame, "120.00"), nullptr);
  EXPECT_EQ(boxed(frame, "2.00"), nullptr);
  const auto crosshair = std::find_if(frame.labels.begin(), frame.labels.end(), [](const AxisLabel& label) {
    return label.box.tag == LABEL_BOXED && label.box.height == 19 && !label.text.empty();
  });
  ASSERT_NE(crosshair, frame.labels.end());
  // The exact price depends on the layout, so a range is checked. A logarithm printed by mistake
  // would be near 2, far below 100.
  const double price = std::stod(crosshair->text);
  EXPECT_GT(price, 100.0);
  EXPECT_LT(price, 140.0);
}

TEST(AxesFrameLabels, TimeScaleNarrowerThanABarShowsNoDataLabels) {
  Chart chart;
  // The maximum is raised to 100 so that a spacing of 50 is allowed.
  chart.options(R"({"timeScale":{"maxBarSpacing":100,"barSpacing":50}})");
  chart.engine.place_pointer(PointerPoint{10, 10});
  // The layout is run by hand and the width set after it. chart.render() would run the layout
  // again, which could undo the width of 20.
  compute_host_layout(chart.engine, chart.axis, chart.countdown);
  chart.engine.time_scale.set_width(20);
  // Guards the setup: the test means nothing unless a bar, at 50 px, is wider than the scale, at
  // 20.
  ASSERT_LT(chart.engine.time_scale.width(), chart.engine.time_scale.bar_spacing());
  const AxesFrame frame = build_axes_frame(chart.engine, 80, chart.axis, chart.countdown);
  for (const AxisLabel& label : frame.labels)
    EXPECT_NE(label.axis, static_cast<std::uint8_t>(LabelAxis::Time)) << label.text;
  // The last value's stack is left out too, not just the time labels.
  EXPECT_EQ(boxed(frame, "130.00"), nullptr);
}

TEST(AxesFrameLabels, BoldTimeLabelsOnlyAtTheLargestWeight) {
  for (const bool allowed : {true, false}) {
    // 400 daily bars run past New Year 2025, so the marks have different weights.
    Chart chart(400);
    chart.options(allowed ? "{}" : R"({"timeScale":{"allowBoldLabels":false}})");
    const AxesFrame frame = chart.render();
    std::size_t bold = 0;
    std::size_t time = 0;
    for (const AxisLabel& label : frame.labels) {
      if (label.axis != static_cast<std::uint8_t>(LabelAxis::Time))
        continue;
      ++time;
      // bold is added as a number, so it has to be 0 or 1 for the sum to be a count.
      bold += label.bold;
    }
    ASSERT_GT(time, 1u);
    EXPECT_EQ(bold > 0, allowed);
    // Bold marks out the heaviest labels, so some lighter label has to be plain.
    EXPECT_LT(bold, time);
  }
}

TEST(AxesFrameLabels, TimeLabelsAreTheSelectedMarksInViewAsTheChartZooms) {
  // Ten-minute bars over three weeks: labels of several weights.
  Chart chart(0);
  // 3000 bars of ten minutes cover almost 21 days, which gives marks inside days as well as at
  // their starts.
  testing::set_bars(chart.engine, 0, testing::make_bars(3000, kStart, 600));
  chart.engine.time_scale.set_visible_logical_range(2900, 2999, false);
  // Starts at the set range, zooms in two steps and then out eight, so the bar spacing ends below
  // where it began and the selected marks change on the way.
  for (const double delta : {0.0, 1.5, 1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5}) {
    ChartEngine& engine = chart.engine;
    engine.time_scale.zoom(400.0, delta, true);
    // The zoom goes straight to the time scale, so the engine has to be told that what it built
    // before is stale.
    engine.invalidate_all();
    SCOPED_TRACE(::testing::Message() << "spacing " << engine.time_scale.bar_spacing());
    const AxesFrame frame = chart.render();
    // Each label is reduced to its x and whether it is bold, which is enough to match it to a
    // mark.
    std::vector<std::pair<double, bool>> drawn;
    for (const AxisLabel& label : frame.labels) {
      if (label.axis == static_cast<std::uint8_t>(LabelAxis::Time))
        drawn.push_back({label.text_x, label.bold != 0});
    }
    // The whole axis's selection, cut to the rows in view; its heaviest
    // weight is bold wherever that mark lies.
    const VisibleRange rows = engine.frame_visible_range();
    const auto whole = engine.tick_marks.marks_for_spacing(engine.time_scale.bar_spacing(),
                                                           render_time_label_spacing(engine));
    // The maximum is taken over the whole selection, not the visible part. If the heaviest mark is
    // out of view, no visible label of lower weight may turn bold.
    core::TickMarkWeight heaviest = 0;
    for (const core::TimeTickMark& mark : whole)
      heaviest = std::max(heaviest, mark.weight);
    std::vector<std::pair<double, bool>> expected;
    for (const core::TimeTickMark& mark : core::marks_in_index_range(whole, rows.first, rows.last))
      expected.push_back(
          {engine.time_scale.index_to_x(mark.index) + engine.plot_left, mark.weight == heaviest});
    // Without this, two empty lists would compare equal and prove nothing.
    EXPECT_GT(expected.size(), 1u);
    // Order and exact coordinates both count: the expected x uses the time scale's own conversion
    // plus plot_left, so no tolerance is needed.
    EXPECT_EQ(drawn, expected);
  }
}

// An idle overlay rectangle labels both price axes and a selected one just the right axis, while a
// rectangle on the left scale labels the left. Hiding the time axis removes the dates and leaves
// the prices alone.
TEST(AxesFrameLabels, RectangleSidesFollowItsScaleAndSelection) {
  struct Case {
    const char* what;
    core::DrawingPriceScale scale;
    bool selected;
    bool time_axis;
    std::size_t left_labels, right_labels, date_labels;
  };
  const Case cases[] = {
      {"overlay, idle", core::DrawingPriceScale::overlay, false, true, 2, 2, 2},
      {"overlay, selected", core::DrawingPriceScale::overlay, true, true, 0, 2, 2},
      {"left", core::DrawingPriceScale::left, false, true, 2, 0, 2},
      {"hidden time axis", core::DrawingPriceScale::overlay, false, false, 2, 2, 0},
  };
  for (const Case& c : cases) {
    Chart chart;
    chart.options(R"({"leftPriceScale":{"visible":true}})");
    if (!c.time_axis)
      chart.options(R"({"timeScale":{"visible":false}})");
    const SeriesId left = chart.engine.add_series(SeriesType::Line);
    testing::set_bars(chart.engine, left, testing::make_bars(30, kStart, kDay));
    chart.engine.move_series_to_scale(left, PriceScaleKind::Left, 0);
    chart.engine.move_series_to_scale(0, PriceScaleKind::Default, 0);
    // Value and countdown labels are switched off on both series, so each boxed label counted
    // below comes from the rectangle.
    chart.series_options(0, R"({"last_value_visible":false,"countdown_visible":false})");
    chart.series_options(left, R"({"last_value_visible":false,"countdown_visible":false})");
    Drawing rectangle = make_drawing(DrawingKind::rectangle);
    rectangle.id = 8;
    // The indices are fractional and in falling order. 27.4 rounds to bar 27, 28 March, and -0.4
    // rounds to bar 0, 1 March, so a point just left of the data still gets a date.
    rectangle.points = {{27.4, 111.111}, {-0.4, 118.888}};
    rectangle.style.price_scale_id = c.scale;
    // Lets the rectangle show its labels in the cases where it is not selected.
    rectangle.style.show_labels = true;
    chart.engine.drawings.push_back(rectangle);
    if (c.selected)
      chart.engine.select_drawing(8);
    const AxesFrame frame = chart.render();
    std::size_t lefts = 0, rights = 0, dates = 0;
    for (const AxisLabel& label : frame.labels) {
      if (label.box.tag != LABEL_BOXED)
        continue;
      if (label.axis == static_cast<std::uint8_t>(LabelAxis::Time)) {
        ++dates;
        // The label of bar 0 must not stick out past the left end of the time axis.
        EXPECT_GE(label.box.x, chart.engine.plot_left) << c.what;
        EXPECT_TRUE(label.text == "3/1/2024" || label.text == "3/28/2024") << label.text;
      } else {
        (label.align == 1 ? lefts : rights) += 1;
      }
    }
    EXPECT_EQ(lefts, c.left_labels) << c.what;
    EXPECT_EQ(rights, c.right_labels) << c.what;
    EXPECT_EQ(dates, c.date_labels) << c.what;
  }
}

TEST(AxesFrameLabels, TradingLinesTakeTheirColoursAndOutlineOnStacks) {
  Chart chart;
  chart.series_options(0, R"({"countdown_visible":false})");
  // Gives each palette entry its own value, for instance 0x100000FF for entry 0 and 0x800000FF for
  // entry 7, so a wrong index cannot pass unnoticed.
  for (std::uint32_t i = 0; i < TRADING_COLOR_COUNT; ++i)
    chart.engine.trading_colors[i] = 0x10000000u * (i + 1) | 0xFFu;
  const auto order = [](double price, std::uint8_t style, std::uint8_t side, std::uint8_t flags,
                        std::uint8_t line_type, std::string id = "o") {
    OrderLine line;
    line.price = price;
    line.style = style;
    line.side = side;
    line.flags = flags;
    line.line_type = line_type;
    line.id = std::move(id);
    return line;
  };
  struct Case {
    OrderLine line;
    // An index into trading_colors, not a colour.
    std::size_t color;
    bool filled;
  };
  // The four orders of style 1 differ in side, flags and line type and take colours 6, 5, 2 and 0.
  // Style 4 is filled at 110, but at 130, level with the last value, it is outlined.
  const Case cases[] = {
      {order(110, 0, 0, 0, 0), 7, false}, {order(110, 6, 1, 0, 0), 8, false},
      {order(110, 1, 1, 0, 0), 6, false}, {order(110, 1, 2, 0, 0), 5, false},
      {order(110, 1, 0, 1, 0), 2, false}, {order(110, 1, 0, 0, 1), 0, false},
      {order(110, 4, 0, 0, 1), 1, true},  {order(130, 4, 0, 0, 0), 1, false},  // on the last value's stack
  };
  for (const Case& c : cases) {
    // Replaces the whole list, so the order of the case before does not stay in the frame.
    chart.engine.order_lines = {c.line};
    const AxesFrame frame = chart.render();
    const AxisLabel* label = boxed(frame, c.line.price == 110 ? "110.00" : "130.00");
    ASSERT_NE(label, nullptr);
    // At 130 the order's label is found first: it comes before the stack's.
    EXPECT_EQ(label->border.color, chart.engine.trading_colors[c.color]) << int(c.line.style);
    EXPECT_EQ(label->border.tag, c.filled ? 0u : 1u) << int(c.line.style);
  }

  // A dragged order follows the drag; a bracket adds an outlined second line.
  chart.engine.order_lines = {order(110, 4, 0, 0, 3, "dragged")};
  // Line type 3 with a second price gives the bracket its other label.
  chart.engine.order_lines[0].second_price = 105;
  // The drag is tied to the order by its id. The label moves from 110 to 112.5 although the
  // order's own price is unchanged.
  chart.engine.order_drag = OrderDrag{ORDER_DRAG_ACTIVE, "dragged", 112.5};
  // Trading labels use this precision, hence three decimals below, while the series' own label
  // keeps its two and still reads 130.00.
  chart.engine.trading_price_precision = 3;
  chart.engine.position_lines = {PositionLine{0, 0, 125, 3}};
  AxesFrame frame = chart.render();
  EXPECT_EQ(boxed(frame, "110.000"), nullptr);
  ASSERT_NE(boxed(frame, "112.500"), nullptr);
  ASSERT_NE(boxed(frame, "105.000"), nullptr);
  EXPECT_EQ(boxed(frame, "105.000")->border.tag, 1u);
  const AxisLabel* position = boxed(frame, "125.000");
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->box.fill, chart.engine.trading_colors[4]);
  // Both pointers refer into the same label vector, so comparing them compares positions: the
  // position line's label comes before the last value's stack.
  EXPECT_LT(position, boxed(frame, "130.00"));

  // No crosshair labels while the order is dragged.
  chart.engine.place_pointer(PointerPoint{300, 100});
  // The drag set above is still active, which is what suppresses the crosshair here. The pointer
  // to the position label is no longer valid after this assignment.
  frame = chart.render();
  EXPECT_TRUE(std::none_of(frame.labels.begin(), frame.labels.end(), [](const AxisLabel& label) {
    return label.axis == static_cast<std::uint8_t>(LabelAxis::CrosshairTime);
  }));
}

TEST(AxesFrameLabels, PriceAlertLabelsStayFilledOnStacks) {
  Chart chart;
  chart.series_options(0, R"({"countdown_visible":false})");
  ChartPriceAlert alert;
  alert.id = "on the stack";
  // Level with the last close, where an order's label would turn into an outline.
  alert.price = 130;
  ASSERT_TRUE(chart.engine.replace_price_alerts({alert}).has_value());
  const AxesFrame frame = chart.render();
  // Two boxes read 130.00; the alert's is found first because trading labels come before the
  // stacks.
  const AxisLabel* label = boxed(frame, "130.00");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->border.tag, 0u);
  // The status is left at its default, so the fill differs from those of alerts with status 1 or
  // 2.
  EXPECT_EQ(label->box.fill, 0xB7B7B7FFu);  // the muted text colour
}

}  // namespace
}  // namespace lumetracharts::engine
