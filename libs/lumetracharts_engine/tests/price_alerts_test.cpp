/*
 * Covers price alerts from the replacement of the list to what is drawn and clicked. A new list is
 * checked as a whole and either takes the old one's place or leaves it untouched. The button tests
 * place a pointer in a loaded chart, ask for the button's geometry, and drain the events that hits
 * queue. The line tests build frames and read the cached command list of the first pane, with
 * rebuild counters telling whether it was made again. Pane removal is checked last, as alerts name
 * their pane by position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/price_alerts.hpp"

namespace lumetracharts::engine {
namespace {

// The defaults pass validation, so a test changes just the field it is about.
ChartPriceAlert alert(std::string id, double price = 110.0, std::uint8_t status = 1) {
  ChartPriceAlert a;
  a.id = std::move(id);
  a.price = price;
  a.status = status;
  return a;
}

std::vector<ChartPriceAlert> numbered(std::size_t n) {
  std::vector<ChartPriceAlert> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(alert("a" + std::to_string(i)));
  return out;
}

// Each euro sign takes three UTF-8 bytes, so 43 of them make 129 bytes and exceed a limit of 128
// that counts bytes, not characters.
std::string euros(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += "\xE2\x82\xAC";
  return s;
}

TEST(PriceAlerts, ValidationInOrderWithItsMessages) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<ChartPriceAlert> alerts;
    const char* message;  // null: accepted
    std::uint8_t kind;
  };
  std::vector<ChartPriceAlert> too_many = numbered(4097);
  // The empty first id would be an error of its own; getting the length message proves that the
  // count is checked before the entries.
  too_many[0].id.clear();
  ChartPriceAlert long_label = alert("l");
  long_label.label = std::string(256, 'x');
  ChartPriceAlert longer_label = alert("l");
  longer_label.label = std::string(257, 'x');
  // Limits are tested on both sides: 4096, 128 and 256 pass, one more fails. In the price before
  // duplicate case the second alert breaks both rules, and the price message shows which check
  // runs first.
  const Case cases[] = {
      {"4096 alerts", numbered(4096), nullptr, 0},
      {"4097 alerts, the first invalid", too_many, "alert snapshot exceeds 4096 lines", 10},
      {"128-byte id", {alert(std::string(128, 'i'))}, nullptr, 0},
      {"129-byte id", {alert(std::string(129, 'i'))}, "AlertId must contain 1..=128 UTF-8 bytes", 3},
      {"43 three-byte characters", {alert(euros(43))}, "AlertId must contain 1..=128 UTF-8 bytes", 3},
      {"empty id", {alert("")}, "AlertId must contain 1..=128 UTF-8 bytes", 3},
      {"NaN price", {alert("a", std::nan(""))}, "alert price must be finite", 3},
      {"256-byte label", {long_label}, nullptr, 0},
      {"257-byte label", {longer_label}, "alert label exceeds 256 UTF-8 bytes", 3},
      {"price before duplicate", {alert("a"), alert("a", inf)}, "alert price must be finite", 3},
      {"duplicate", {alert("a"), alert("b"), alert("a")}, "duplicate alert id 'a'", 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ChartEngine engine(800, 600, 1.0);
    // An alert stored beforehand lets a refused call show that the old list, the revision and the
    // generations all survive.
    ASSERT_TRUE(engine.replace_price_alerts({alert("kept")}).has_value());
    const std::uint64_t revision = engine.revision();
    const Generations generations = engine.generations();
    const auto result = engine.replace_price_alerts(k.alerts);
    if (k.message == nullptr) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(engine.price_alerts, k.alerts);
      EXPECT_EQ(engine.generations().trading_generation, engine.revision());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, k.message);
    EXPECT_EQ(result.error().kind, k.kind);
    EXPECT_EQ(engine.price_alerts, std::vector<ChartPriceAlert>{alert("kept")});
    EXPECT_EQ(engine.revision(), revision);
    EXPECT_EQ(engine.generations(), generations);
  }
}

TEST(PriceAlerts, EmptyListClearsAndMovesOnlyTradingAndPointer) {
  ChartEngine engine(800, 600, 1.0);
  ASSERT_TRUE(engine.replace_price_alerts({alert("a")}).has_value());
  const Generations before = engine.generations();
  ASSERT_TRUE(engine.replace_price_alerts({}).has_value());
  EXPECT_TRUE(engine.price_alerts.empty());
  // Starting from the earlier generations and changing two fields makes the comparison fail if
  // another one moves as well.
  Generations expected = before;
  expected.trading_generation = expected.pointer_generation = engine.revision();
  EXPECT_EQ(engine.generations(), expected);
  EXPECT_TRUE(engine.drain_events().empty());
}

// 20 candles, the pointer in the middle of the plot, a frame built so that
// the scales have their ranges.
struct Button {
  ChartEngine engine{1000, 600, 1.0};
  render::RenderFrame frame;
  // The order matters: bars and the visible range come first, then the axis and plot widths (1000
  // - 60 = 940), and the frame is built from them. The pointer follows once the scales can turn
  // its y into a price.
  Button() {
    testing::load(engine, 20);
    engine.time_scale.set_visible_logical_range(0, 19, false);
    engine.right_scale_width = 60.0;
    engine.plot_width = 940.0;
    engine.time_scale.set_width(940.0);
    engine.build_frame(frame);
    engine.place_pointer(PointerPoint{500.0, 300.0});
  }
};

TEST(AlertButton, GeometryAndConditions) {
  Button b;
  const AlertLabelGeometry g = b.engine.alert_label_geometry();
  ASSERT_EQ(g.side, 0);
  EXPECT_EQ(g.pane, 0u);
  // The button ends at the plot's right edge, so x is 940 - 19 = 921, while y is its middle and
  // equals the pointer's y.
  EXPECT_DOUBLE_EQ(g.size, 19.0);
  EXPECT_DOUBLE_EQ(g.x, 940.0 - 19.0);
  EXPECT_DOUBLE_EQ(g.y, 300.0);
  const double raw =
      b.engine.panes[0].price_scale(PriceScaleKind::Right, 0).coordinate_to_price(300.0, 101.0);
  EXPECT_DOUBLE_EQ(g.price, std::round(raw / 0.01) * 0.01);

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. An ASSERT inside one
    // returns from that lambda alone, not from the test.
    void (*change)(ChartEngine&);
  };
  const Case none[] = {
      {"hidden crosshair",
       [](ChartEngine& e) { ASSERT_TRUE(e.apply_options(R"({"crosshair":{"mode":2}})")); }},
      {"label hidden",
       [](ChartEngine& e) {
         ASSERT_TRUE(e.apply_options(R"({"crosshair":{"horzLine":{"labelVisible":false}}})"));
       }},
      {"no pointer", [](ChartEngine& e) { e.clear_pointer(); }},
      {"pointer x not a number",
       [](ChartEngine& e) {
         e.place_pointer({std::nan(""), e.pointer()->y});
       }},
      {"pointer y infinite",
       [](ChartEngine& e) {
         e.place_pointer({e.pointer()->x, std::numeric_limits<double>::infinity()});
       }},
      {"no right axis",
       [](ChartEngine& e) { ASSERT_TRUE(e.apply_options(R"({"rightPriceScale":{"visible":false}})")); }},
      {"no main series rows",
       [](ChartEngine& e) { ASSERT_TRUE(e.set_series_data(0, {}, {}, {}, {}, {}).has_value()); }},
      {"drawing placement",
       [](ChartEngine& e) { ASSERT_TRUE(e.begin_placement(DrawingKind::trend_line, std::nullopt)); }},
      {"brush stroke", [](ChartEngine& e) { ASSERT_TRUE(e.begin_brush_stroke(std::nullopt, 500.0, 300.0)); }},
  };
  for (const Case& k : none) {
    SCOPED_TRACE(k.name);
    Button c;
    k.change(c.engine);
    EXPECT_EQ(c.engine.alert_label_geometry().side, ALERT_BUTTON_NONE);
    // The point lies inside the box the button would have, 921 to 940 by 290.5 to 309.5, so the
    // miss comes from the changed condition.
    EXPECT_FALSE(c.engine.hit_alert_label(930.0, 300.0));
    EXPECT_TRUE(c.engine.drain_events().empty());
  }

  Button f;
  ASSERT_TRUE(f.engine.apply_options(R"({"layout":{"fontSize":24}})"));
  EXPECT_DOUBLE_EQ(f.engine.alert_label_geometry().size, 30.0);
}

TEST(AlertButton, PriceTextIsWrittenAtTheSeriesPrecision) {
  struct Case {
    const char* name;
    const char* format;  // null: the default format
    double min_move;
    double price;  // where the pointer goes
    const char* text;
  };
  // 100.49 and 100.3 are no doubles: the rounded values print as
  // 100.49000000000001 and 100.30000000000001 from their shortest digits.
  const Case cases[] = {
      {"default format", nullptr, 0.01, 100.4912, "100.49"},
      {"four decimals", R"({"type":"price","precision":4,"min_move":0.0001})", 0.0001, 100.49123, "100.4912"},
      {"tenths", R"({"type":"price","precision":1,"min_move":0.1})", 0.1, 100.31, "100.3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Button b;
    if (k.format != nullptr) {
      // min_move in the text and in the case must agree, since the expected value below is
      // computed from the case.
      ASSERT_TRUE(b.engine.apply_series_options(0, std::string(R"({"price_format":)") + k.format + "}"));
    }
    b.engine.build_frame(b.frame);
    b.engine.place_pointer(PointerPoint{500.0, *b.engine.series_price_to_y(0, k.price)});
    const AlertLabelGeometry g = b.engine.alert_label_geometry();
    ASSERT_EQ(g.side, 0);
    // The value stays the rounded double; only its text is written short.
    const double raw =
        b.engine.panes[0].price_scale(PriceScaleKind::Right, 0).coordinate_to_price(g.y, 101.0);
    // For 100.4912 the count of steps is 10049.12 and rounds to 10049; times 0.01 this prints as
    // 100.49000000000001, which must not reach the text.
    EXPECT_EQ(g.price, std::round(raw / k.min_move) * k.min_move);
    EXPECT_EQ(g.price_text, k.text);
  }
}

TEST(AlertButton, ClicksQueueRequestsInARingOf256) {
  Button b;
  const AlertLabelGeometry g = b.engine.alert_label_geometry();
  ASSERT_EQ(g.side, 0);
  // Points 0.01 outside the left or bottom edge miss, while the top right corner itself still
  // counts as a hit.
  EXPECT_FALSE(b.engine.hit_alert_label(g.x - 0.01, g.y));
  EXPECT_FALSE(b.engine.hit_alert_label(g.x, g.y + g.size / 2.0 + 0.01));
  EXPECT_TRUE(b.engine.hit_alert_label(g.x + g.size, g.y - g.size / 2.0));
  const auto first = b.engine.drain_events();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (ChartEvent{0, g.price, 1, 0, 0, 0}));

  // From 0, 300 clicks take the numbers 1 to 300. The ring holds 256, so the oldest 44 are dropped
  // and 45 is first.
  b.engine.alert_request_counter = 0;
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(b.engine.hit_alert_label(g.x + 1.0, g.y));
  const auto events = b.engine.drain_events();
  ASSERT_EQ(events.size(), 256u);
  EXPECT_EQ(events.front().request, 45u);
  EXPECT_EQ(events.back().request, 300u);
  EXPECT_TRUE(b.engine.drain_events().empty());

  // The counter wraps past its maximum and skips 0, so the next request is 1.
  b.engine.alert_request_counter = std::numeric_limits<std::uint32_t>::max();
  ASSERT_TRUE(b.engine.hit_alert_label(g.x + 1.0, g.y));
  EXPECT_EQ(b.engine.drain_events().at(0).request, 1u);
}

TEST(AlertButton, AxisItemHoverAndCachedIcon) {
  Button b;
  // x 930 is inside the button, which spans 921 to 940, so the box gets the hover colour.
  b.engine.place_pointer(PointerPoint{930.0, 300.0});
  AxesFrame axes;
  build_alert_label_geometry(b.engine, axes);
  ASSERT_EQ(axes.labels.size(), 1u);
  const AxisLabel& label = axes.labels[0];
  EXPECT_EQ(label.box, (AxisLabelBox{LABEL_BOXED, 921.0, 290.5, 19.0, 19.0, 0x676767FFu}));
  EXPECT_EQ(label.corners, (std::array<std::uint8_t, 4>{1, 0, 1, 0}));
  EXPECT_EQ(label.align, 2);
  EXPECT_EQ(label.text_color, 0xFFFFFFFFu);
  ASSERT_TRUE(axes.alert_button.has_value());
  // The icon measures 0.9 * 19 = 17.1, and its mask is a whole 17 pixels a side. With the pixel
  // ratio of 2 set below, 34.2 becomes 34 and a new mask is needed.
  EXPECT_EQ(axes.alert_button->side, 17u);
  EXPECT_NEAR(axes.alert_button->size, 17.1, 1e-12);
  const render::PixelBuffer mask = axes.alert_button->pixels;

  // Away from the button: the plain colour; the mask is reused.
  b.engine.place_pointer(PointerPoint{500.0, 300.0});
  AxesFrame again;
  build_alert_label_geometry(b.engine, again);
  EXPECT_EQ(again.labels.at(0).box.fill, 0x262626FFu);
  EXPECT_EQ(again.alert_button->pixels, mask);

  b.engine.resize(b.engine.width(), b.engine.height(), 2.0);
  AxesFrame sharper;
  build_alert_label_geometry(b.engine, sharper);
  EXPECT_EQ(sharper.alert_button->side, 34u);
  EXPECT_NE(sharper.alert_button->pixels, mask);
}

struct AlertFrame : Button {
  // Builds a frame and returns a reference into pane 0's cache. A later build may rewrite that
  // list, so read it before calling this again.
  const render::CommandList& lines() {
    engine.build_frame(frame);
    return engine.frame_cache.pane_caches[0].alert_lines.list;
  }
};

TEST(AlertLines, FiveCommandsByStatusAndOnlyTradingRebuilds) {
  AlertFrame f;
  ChartPriceAlert on_left = alert("left", 110.0, 2);
  on_left.price_scale_side = 1;  // the left scale has no range: nothing
  ASSERT_TRUE(f.engine
                  .replace_price_alerts({alert("muted", 110.0, 0), alert("fired", 112.0, 2), on_left,
                                         alert("active", 115.0, 1)})
                  .has_value());
  // The counters are copied before the frame is built; afterwards the alert list must have been
  // rebuilt once and the grid and series entries not at all.
  const FrameBuildCounters before = f.engine.frame_build_counters();
  const render::CommandList& list = f.lines();
  EXPECT_EQ(f.engine.frame_build_counters().alert_lines_rebuilds, before.alert_lines_rebuilds + 1);
  EXPECT_EQ(f.engine.frame_build_counters().grid_rebuilds, before.grid_rebuilds);
  EXPECT_EQ(f.engine.frame_build_counters().series_entry_rebuilds, before.series_entry_rebuilds);
  ASSERT_EQ(list.commands.size(), 15u);

  const struct {
    std::uint32_t color;
    std::uint8_t dash;
    std::uint32_t glyph;
    double price;
  } expected[] = {{0xB7B7B7FFu, 2, 0x000000FFu, 110.0},
                  {0x787B86FFu, 1, 0xFFFFFFFFu, 112.0},
                  {0xF59E0AFFu, 0, 0x000000FFu, 115.0}};
  // Commands come in groups of five, so group i starts at 5 * i: the line, the badge, then the
  // three parts of the glyph.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto* line = list.commands[5 * i].get_if<render::HorizontalLine>();
    const auto* badge = list.commands[5 * i + 1].get_if<render::RoundedRect>();
    const auto* body = list.commands[5 * i + 2].get_if<render::RoundedRect>();
    const auto* rim = list.commands[5 * i + 3].get_if<render::FillRect>();
    const auto* clapper = list.commands[5 * i + 4].get_if<render::Circle>();
    ASSERT_TRUE(line && badge && body && rim && clapper);
    const double y = *f.engine.series_price_to_y(0, expected[i].price);
    // The line snaps to a whole pixel, while the badge's top is measured from the unrounded y.
    EXPECT_EQ(line->y, std::lround(y));
    EXPECT_EQ(line->x1, 940);
    EXPECT_EQ(line->color, expected[i].color);
    EXPECT_EQ(line->line_style, expected[i].dash);
    // 940 - 15 = 925 puts the badge against the plot's right edge.
    EXPECT_FLOAT_EQ(badge->x, 925.0f);
    EXPECT_FLOAT_EQ(badge->width, 15.0f);
    EXPECT_FLOAT_EQ(badge->y, static_cast<float>(y - 7.5));
    EXPECT_EQ(badge->corner_radii(), (std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(badge->fill_color, expected[i].color);
    EXPECT_EQ(body->fill_color, expected[i].glyph);
    EXPECT_EQ(rim->color, expected[i].glyph);
    EXPECT_EQ(clapper->fill_color, expected[i].glyph);
  }

  // Nothing moved: the list is kept.
  const std::uint64_t rebuilds = f.engine.frame_build_counters().alert_lines_rebuilds;
  f.lines();
  EXPECT_EQ(f.engine.frame_build_counters().alert_lines_rebuilds, rebuilds);
}

TEST(AlertLines, BadgeSizeAndNarrowPlot) {
  // Font sizes 0 and -3 give the same 15-wide badge as 12. Size 24 gives 26, so x is 940 - 26 =
  // 914. In the plot 10 wide, 10 - 15 would be negative and x is held at 0.
  const struct {
    double font_size;
    double plot_width;
    float width;
    float x;
  } cases[] = {{0.0, 940.0, 15.0f, 925.0f},
               {-3.0, 940.0, 15.0f, 925.0f},
               {24.0, 940.0, 26.0f, 914.0f},
               {12.0, 10.0, 15.0f, 0.0f}};
  for (const auto& k : cases) {
    AlertFrame f;
    ASSERT_TRUE(f.engine.apply_options(R"({"layout":{"fontSize":)" + std::to_string(k.font_size) + "}}"));
    f.engine.plot_width = k.plot_width;
    // The plot width was written directly, so the caches are invalidated by hand.
    f.engine.invalidate_all();
    ASSERT_TRUE(f.engine.replace_price_alerts({alert("a")}).has_value());
    const render::CommandList& list = f.lines();
    ASSERT_EQ(list.commands.size(), 5u);
    const auto* badge = list.commands[1].get_if<render::RoundedRect>();
    EXPECT_FLOAT_EQ(badge->width, k.width);
    EXPECT_FLOAT_EQ(badge->x, k.x);
  }
}

TEST(PriceAlerts, FollowTheirPaneWhenAPaneIsRemoved) {
  ChartEngine engine(800, 600, 1.0);
  const SeriesId a = engine.add_series(SeriesType::Line);
  const SeriesId b = engine.add_series(SeriesType::Line);
  // After these moves the main series is in pane 0, series a in 1 and series b in 2.
  ASSERT_TRUE(engine.move_series_to_pane(a, 1, 1.0));
  ASSERT_TRUE(engine.move_series_to_pane(b, 2, 1.0));
  ChartPriceAlert in1 = alert("in1");
  in1.pane_index = 1;
  ChartPriceAlert in2 = alert("in2");
  in2.pane_index = 2;
  // Positions no pane ever held: the first past the three panes, and far off.
  ChartPriceAlert past = alert("past");
  past.pane_index = 3;
  ChartPriceAlert far = alert("far");
  far.pane_index = 7;
  ASSERT_TRUE(engine.replace_price_alerts({alert("in0"), in1, in2, past, far}).has_value());
  // Removing series a empties pane 1, which goes away with its alert; in2 moves from 2 to 1.
  // Indices 3 and 7 named no pane and are kept as they are, not shifted down.
  engine.remove_series(a);
  ASSERT_EQ(engine.panes.size(), 2u);
  ASSERT_EQ(engine.price_alerts.size(), 4u);
  EXPECT_EQ(engine.price_alerts[0].id, "in0");
  EXPECT_EQ(engine.price_alerts[1].id, "in2");
  EXPECT_EQ(engine.price_alerts[1].pane_index, 1u);
  EXPECT_EQ(engine.price_alerts[2].pane_index, 3u);
  EXPECT_EQ(engine.price_alerts[3].pane_index, 7u);
  EXPECT_EQ(engine.generations().trading_generation, engine.revision());
}

}  // namespace
}  // namespace lumetracharts::engine
