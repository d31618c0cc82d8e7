/*
 * Builds axes frames from a small chart and checks what lands on them: pane separators, tick
 * labels, boxed price and time labels, and the bands of rectangles. A test changes the engine,
 * runs the host layout to get plot sizes, renders, then finds labels by text, axis or alignment.
 * Text is measured with fixed advances, so expected box widths are character counts times a
 * constant plus padding. Rendering here does not run the host layout, so a change to panes or
 * options needs a new layout() before the frame is built.
 */
#include "lumetracharts_engine/axes_frame_build.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "fixed_advance_measure.hpp"
#include "lumetracharts_engine/host_layout.hpp"

namespace lumetracharts::engine {
namespace {

using testing::FixedAdvanceMeasure;

// Midnight UTC, so daily bar i falls on 1 March plus i days.
constexpr std::int64_t kMarch1st2024 = 1709251200;
constexpr std::int64_t kDay = 86400;

struct Chart {
  explicit Chart(double width = 800, double height = 400) : engine(width, height, 1.0) {}

  // The time scale gets the engine's full width before the bars arrive, so a test that skips
  // layout() still has a usable scale. With 30 bars the last close is 130, the value many tests
  // look up.
  void daily_bars(std::size_t n, std::int64_t start = kMarch1st2024) {
    engine.time_scale.set_width(engine.width());
    testing::set_bars(engine, 0, testing::make_bars(n, start, kDay));
  }
  // A failed ASSERT leaves just this helper; the calling test goes on with the old options.
  void options(std::string_view text) { ASSERT_TRUE(engine.apply_options(text).has_value()) << text; }
  void layout() { compute_host_layout(engine, axis, countdown); }
  AxesFrame render() { return build_axes_frame(engine, render_time_label_spacing(engine), axis, countdown); }

  ChartEngine engine;
  // The two advances differ so that a box width tells which text set it: six price characters give
  // 42, five countdown characters 30.
  FixedAdvanceMeasure axis{7.0};
  FixedAdvanceMeasure countdown{6.0};
};

// The pointers refer into frame.labels, so the frame must outlive the result and stay unchanged;
// do not pass a temporary.
std::vector<const AxisLabel*> labels_with_axis(const AxesFrame& frame, LabelAxis axis) {
  std::vector<const AxisLabel*> out;
  for (const AxisLabel& label : frame.labels) {
    if (label.axis == static_cast<std::uint8_t>(axis))
      out.push_back(&label);
  }
  return out;
}

// The first label with the text; boxed ones only when `boxed`.
std::ptrdiff_t index_of(const AxesFrame& frame, std::string_view text, bool boxed = true) {
  // Tick labels can carry the same text as a boxed label, such as 110.00, so the box test keeps
  // them from being found first.
  const auto it = std::find_if(frame.labels.begin(), frame.labels.end(), [&](const AxisLabel& label) {
    return label.text == text && (!boxed || label.box.tag == LABEL_BOXED);
  });
  // The result is signed so that -1 can mean not found. Callers check it before casting to size_t,
  // where -1 would become a huge index.
  return it == frame.labels.end() ? -1 : it - frame.labels.begin();
}

TEST(AxesFrame, PaneSeparatorsSitInTheGapsBetweenPanes) {
  Chart chart(800, 424);  // 402 px of panes
  chart.layout();
  EXPECT_TRUE(chart.render().pane_separators.empty());

  ASSERT_TRUE(chart.engine.add_pane(false));
  ASSERT_TRUE(chart.engine.add_pane(false));
  // Two 1 px separators leave 400 px for stretches 1, 2 and 1, so the panes get 100, 200 and 100.
  // The first separator sits at 100, the second pane covers 101 to 301, and the third starts at
  // 302.
  chart.engine.panes[1].stretch = 2;
  chart.layout();
  const AxesFrame frame = chart.render();
  EXPECT_EQ(chart.engine.panes[2].top, 302);
  EXPECT_EQ(frame.pane_separators, (std::vector<double>{100, 301}));
  // Without bars: no time labels and no stacks, the separators stay.
  EXPECT_TRUE(frame.labels.empty());
}

TEST(AxesFrame, LayoutIsStackedOnceUntilTheEngineChanges) {
  Chart chart;
  chart.daily_bars(30);
  chart.engine.layout_valid = false;
  // Resetting after the setup makes the counter cover just the renders below. No host layout is
  // run, so the first render has to stack the panes itself.
  chart.engine.reset_frame_build_counters();
  chart.render();
  EXPECT_TRUE(chart.engine.layout_valid);
  const std::uint64_t stacked = chart.engine.frame_build_counters().pane_layouts;
  EXPECT_GE(stacked, 1u);
  chart.render();
  EXPECT_EQ(chart.engine.frame_build_counters().pane_layouts, stacked);
}

TEST(AxesFrame, TradingLabelsComeBeforeTheLastValueStacks) {
  Chart chart;
  chart.daily_bars(30);
  chart.layout();
  ChartPriceAlert armed;
  armed.id = "armed";
  armed.price = 110;
  armed.status = 1;
  // The copy keeps the armed alert's other fields, so the id, price and status are the differences
  // between the two.
  ChartPriceAlert fired = armed;
  fired.id = "fired";
  fired.price = 115;
  fired.status = 2;
  ASSERT_TRUE(chart.engine.replace_price_alerts({armed, fired}).has_value());
  const AxesFrame frame = chart.render();
  const auto alert = index_of(frame, "110.00");
  const auto stack = index_of(frame, "130.00");  // the last close
  // Both lookups must succeed before the order is compared: a missing label gives -1, which would
  // pass as being first.
  ASSERT_GE(alert, 0);
  ASSERT_GE(stack, 0);
  EXPECT_LT(alert, stack);
  EXPECT_EQ(index_of(frame, "115.00"), alert + 1);
  EXPECT_EQ(frame.labels[static_cast<std::size_t>(alert)].box.fill, 0xF59E0AFFu);
  EXPECT_EQ(frame.labels[static_cast<std::size_t>(alert) + 1].box.fill, 0x787B86FFu);
  // Every tick label comes first.
  for (std::ptrdiff_t i = 0; i < alert; ++i)
    EXPECT_EQ(frame.labels[static_cast<std::size_t>(i)].box.tag, LABEL_TEXT_ONLY) << i;
}

TEST(AxesFrame, PriceLabelsKeepClearOfPaneBoundaries) {
  // The upper pane's labels must stay F / 2 + 1 = 6.5 px above its bottom.
  for (const auto& [range_max, kept] : {std::pair{94.0, false}, std::pair{93.0, true}}) {
    // 223 is two panes of 100, a 1 px separator and the 22 px time axis.
    Chart chart(800, 223);  // two panes of 100 px
    chart.daily_bars(30);
    ASSERT_TRUE(chart.engine.add_pane(false));
    chart.layout();
    core::PriceScale& scale = chart.engine.panes[0].right_scale;
    // Auto scaling must be off, or the range set below could be replaced by one fitted to the
    // bars.
    scale.set_auto_scale(false);
    scale.set_margins(0, 0);
    // The scale spreads its range over height - 1 px: one unit per pixel.
    scale.set_range({range_max - 99.0, range_max});
    const AxesFrame frame = chart.render();
    ASSERT_EQ(chart.engine.panes[0].height, 100);
    const auto at_zero = std::find_if(frame.labels.begin(), frame.labels.end(), [](const AxisLabel& label) {
      return label.text == "0.00" && label.axis == 1 && label.box.tag == LABEL_TEXT_ONLY;
    });
    // Price 0 lies range_max pixels below the pane's top. At 94 it is 6 px from the bottom at 100,
    // closer than 6.5, so it is dropped; at 93 it is 7 px away and stays.
    EXPECT_EQ(at_zero != frame.labels.end(), kept) << range_max;
    if (at_zero != frame.labels.end()) {
      EXPECT_EQ(at_zero->text_y, range_max);
    }
  }
}

TEST(AxesFrame, YearLabelsLongerThanTheLimitAreDropped) {
  for (const auto& [limit, years_shown] : {std::pair{8, true}, std::pair{3, false}}) {
    Chart chart;
    // The bars run from 1 May 2020 to 8 June 2024, so several new years fall among them. At 0.5 px
    // a bar they take 750 px.
    chart.daily_bars(1500, kMarch1st2024 - 1400 * kDay);
    chart.options(R"({"timeScale":{"barSpacing":0.5,"ticksVisible":true}})");
    // A year has four characters, so a limit of 8 lets it through and a limit of 3 does not.
    chart.options(std::string(R"({"timeScale":{"tickMarkMaxCharacterLength":)") + std::to_string(limit) +
                  "}}");
    chart.layout();
    const AxesFrame frame = chart.render();
    const auto time_labels = labels_with_axis(frame, LabelAxis::Time);
    const bool any_year = std::any_of(time_labels.begin(), time_labels.end(), [](const AxisLabel* label) {
      return label->text.size() == 4 && label->text.starts_with("20");
    });
    EXPECT_EQ(any_year, years_shown) << limit;
    ASSERT_FALSE(time_labels.empty());
    // A dropped label keeps its tick.
    EXPECT_EQ(frame.time_ticks.size() > time_labels.size(), !years_shown) << limit;
    for (const AxisLabel* label : time_labels)
      EXPECT_EQ(label->text_y, chart.engine.plot_height + 11.0 / 2.0 + 7.0);
  }
}

TEST(AxesFrame, ValueAndCountdownStackKeepsTheValueCentred) {
  Chart chart;
  chart.daily_bars(30);
  const double last_time = static_cast<double>(kMarch1st2024 + 29 * kDay);
  // The last bar's day ends at last_time + kDay, so 30 seconds remain.
  chart.engine.set_now(last_time + kDay - 30);
  chart.layout();
  const AxesFrame frame = chart.render();
  const auto value = index_of(frame, "130.00");
  ASSERT_GE(value, 0);
  const AxisLabel& price = frame.labels[static_cast<std::size_t>(value)];
  const AxisLabel& countdown = frame.labels[static_cast<std::size_t>(value) + 1];
  const double y = *chart.engine.series_price_to_y(0, 130.0);
  EXPECT_EQ(price.text_y, y);
  // The 15 px value box reaches 7.5 px to each side of the price, and the countdown box starts
  // exactly where it ends.
  EXPECT_EQ(price.box.y, y - 7.5);
  EXPECT_EQ(price.box.height, 15);
  EXPECT_EQ(countdown.text, "00:30");
  EXPECT_EQ(countdown.box.y, y + 7.5);
  EXPECT_EQ(countdown.box.height, 14);  // 29 in all, centred 7 below the value
  EXPECT_EQ(countdown.font_scale, COUNTDOWN_FONT_SCALE);
  EXPECT_EQ(countdown.text_color & 0xFFu, 0xB3u);
  // The group is optional, so group 0 must be told apart from no group at all.
  EXPECT_EQ(price.group, std::optional<std::uint32_t>(0));
  EXPECT_EQ(countdown.group, price.group);
  // The upper box rounds corner entry 1 and the lower one entry 3, so the two look like one shape.
  EXPECT_EQ(price.corners, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
  EXPECT_EQ(countdown.corners, (std::array<std::uint8_t, 4>{0, 0, 0, 1}));
  // The column is as wide as the widest digits of the countdown: 5 x 6.
  EXPECT_EQ(price.box.width, std::fmax(6 * 7.0, 5 * 6.0) + 12);
  EXPECT_EQ(price.box.x, chart.engine.plot_left + chart.engine.plot_width);
}

TEST(AxesFrame, LongTitlesAreCutToWholeCharactersAndAnEllipsis) {
  struct Case {
    double chart_width;
    // The full title when it fits, an empty string when the cut text is worked out below, and null
    // when no title may appear.
    const char* shown;
  };
  // Titles may use maxW = time-scale width - 10; each character is 7 px.
  for (const Case& c : {Case{900, "A long series title"}, Case{170, ""}, Case{70, nullptr}}) {
    Chart chart(c.chart_width);
    chart.daily_bars(30);
    ASSERT_TRUE(chart.engine.apply_series_options(0, R"({"title":"A long series title"})"));
    chart.layout();
    // The layout may already have measured the title, so its calls are dropped before counting.
    chart.axis.calls.clear();
    const AxesFrame frame = chart.render();
    // The whole title is measured once, whether or not it fits.
    EXPECT_EQ(std::count_if(chart.axis.calls.begin(), chart.axis.calls.end(),
                            [](const auto& call) { return call.text == "A long series title"; }),
              c.shown == nullptr ? 0 : 1);
    const double max_width = chart.engine.time_scale.width() - 10.0;
    const auto title = std::find_if(frame.labels.begin(), frame.labels.end(), [](const AxisLabel& label) {
      return label.align == 2 && label.axis == 1;
    });
    if (c.shown == nullptr) {
      EXPECT_TRUE(title == frame.labels.end()) << title->text;
      // Losing the title must not take the value label with it.
      EXPECT_GE(index_of(frame, "130.00"), 0);
      continue;
    }
    ASSERT_TRUE(title != frame.labels.end()) << c.chart_width;
    if (*c.shown != '\0') {
      EXPECT_EQ(title->text, c.shown);
      continue;
    }
    // The three dots take 21 px. With max_width 106, 85 / 7 leaves 12 characters, giving "A long
    // serie...".
    const auto fits = static_cast<std::size_t>(std::floor((max_width - 21.0) / 7.0));
    EXPECT_EQ(title->text, std::string("A long series title").substr(0, fits) + "...");
    EXPECT_EQ(title->box.width, static_cast<double>(fits + 3) * 7.0 + 10.0);
    EXPECT_EQ(title->box.x + title->box.width, chart.engine.plot_left + chart.engine.plot_width);
  }
}

// Points pair a bar index with a price, given as two opposite corners. The fixed id 40 is what
// select_drawing() is called with, so use one such rectangle per chart.
Drawing rectangle(double from, double to, double low, double high) {
  Drawing drawing = make_drawing(DrawingKind::rectangle);
  drawing.id = 40;
  drawing.points = {{from, low}, {to, high}};
  return drawing;
}

TEST(AxesFrame, SelectedRectangleMarksItsPriceRangeInTheAccent) {
  Chart chart;
  chart.daily_bars(30);
  chart.layout();
  chart.engine.drawings.push_back(rectangle(6, 10, 110, 120));
  // Yellow would show up in the price labels if selection did not override the drawing's own label
  // colour there.
  chart.engine.drawings.back().style.label_color = "#ffff00";
  chart.engine.select_drawing(40);
  const AxesFrame frame = chart.render();
  const double right_edge = chart.engine.plot_left + chart.engine.plot_width;
  ASSERT_EQ(frame.bands.size(), 1u);  // no time band without axis_bands_visible
  EXPECT_EQ(frame.bands[0].color, 0x3E63DD40u);
  EXPECT_EQ(frame.bands[0].x, right_edge);
  EXPECT_EQ(frame.bands[0].width, 15);
  // Higher prices have smaller y, so the band starts at 120.
  EXPECT_EQ(frame.bands[0].y, *chart.engine.series_price_to_y(0, 120));
  for (const char* price : {"110.00", "120.00"}) {
    const auto i = index_of(frame, price);
    ASSERT_GE(i, 0) << price;
    EXPECT_EQ(frame.labels[static_cast<std::size_t>(i)].box.fill, 0x3E63DDFFu);
    EXPECT_EQ(frame.labels[static_cast<std::size_t>(i)].text_color, 0xFFFFFFFFu);
    EXPECT_EQ(frame.labels[static_cast<std::size_t>(i)].box.x, right_edge);
    EXPECT_EQ(frame.labels[static_cast<std::size_t>(i)].box.height, 15);
  }
  // The dates keep the rectangle's own label colours: bar 6 is 3/7/2024.
  const auto date = index_of(frame, "3/7/2024");
  ASSERT_GE(date, 0);
  EXPECT_EQ(frame.labels[static_cast<std::size_t>(date)].box.fill, 0xFFFF00FFu);
  EXPECT_EQ(frame.labels[static_cast<std::size_t>(date)].text_color, 0x000000FFu);
  EXPECT_EQ(frame.labels[static_cast<std::size_t>(date)].box.height, 22);
  EXPECT_GE(index_of(frame, "3/11/2024"), 0);
}

TEST(AxesFrame, RectangleBandsHalveTheFillAlpha) {
  struct Case {
    std::optional<std::string> fill;
    std::uint32_t band;
  };
  // An alpha of 0x80 (128) halves to 0x40; 0x33 (51) halves to 25.5, which rounds up to 0x1A. A
  // fill that does not parse gives the same band as no fill.
  const Case cases[] = {
      {"rgba(255, 0, 0, 0.5)", 0xFF000040u},  // alpha 0x80
      {std::nullopt, 0x3E63DD1Au},            // the line colour at 0x33, halved up
      {"not a colour", 0x3E63DD1Au},
  };
  for (const Case& c : cases) {
    Chart chart;
    chart.daily_bars(30);
    chart.layout();
    Drawing drawing = rectangle(6, 10, 110, 110);  // zero height
    drawing.style.axis_bands_visible = true;
    drawing.style.fill_color = c.fill;
    chart.engine.drawings.push_back(drawing);
    const AxesFrame frame = chart.render();
    ASSERT_EQ(frame.bands.size(), 2u);
    EXPECT_EQ(frame.bands[0].color, c.band);
    EXPECT_EQ(frame.bands[0].height, 1);  // one device pixel
    EXPECT_EQ(frame.bands[1].color, c.band);
    EXPECT_EQ(frame.bands[1].y, chart.engine.plot_height);
    EXPECT_EQ(frame.bands[1].height, 15);
    // A tick label reading 110.00 does not count here, because index_of() skips labels without a
    // box.
    EXPECT_EQ(index_of(frame, "110.00"), -1) << "no labels unless shown or active";
  }
}

TEST(AxesFrame, RectangleBeingPlacedShowsItsPreviewFill) {
  Chart chart;
  chart.daily_bars(30);
  chart.layout();
  constexpr std::string_view style =
      R"json({"fill_color":"rgba(255,0,0,0.5)","preview_fill_color":"rgba(0,0,255,0.5)","axis_bands_visible":true})json";
  ASSERT_TRUE(chart.engine.begin_placement(DrawingKind::rectangle, style));
  const double y = *chart.engine.series_price_to_y(0, 115);
  // One point leaves the rectangle unfinished; the preview below supplies the second corner, 40 px
  // lower, so the band has a height.
  chart.engine.add_placement_point(400, y, false, false);
  chart.engine.update_placement_preview(500, y + 40, false, false);
  ASSERT_TRUE(chart.engine.placement);
  ASSERT_TRUE(chart.engine.placement_preview);
  const AxesFrame frame = chart.render();
  ASSERT_EQ(frame.bands.size(), 2u);
  EXPECT_EQ(frame.bands[0].color, 0x3E63DD40u);  // active on the price axis
  EXPECT_EQ(frame.bands[1].color, 0x0000FF40u);  // the preview fill, halved, on the time axis
  // The accent fill with white text marks the price labels of the active rectangle, one for each
  // corner.
  const auto prices = std::count_if(frame.labels.begin(), frame.labels.end(), [](const AxisLabel& label) {
    return label.box.tag == LABEL_BOXED && label.box.fill == 0x3E63DDFFu && label.text_color == 0xFFFFFFFFu;
  });
  EXPECT_EQ(prices, 2);
}

}  // namespace
}  // namespace lumetracharts::engine
