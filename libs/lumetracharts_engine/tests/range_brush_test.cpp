/*
 * Checks range brushes, the press-and-drag selection of bars on an area series, and the markers of
 * a highlighted series. The fixture puts one brush on a main series with all bars in view; tests
 * then drive it with press, hover and release at bar coordinates. While the pointer is pressed the
 * bars are held in a live list, and a release turns them into the committed one. The overlay tests
 * rebuild the frame and look at the lines, circles, boxes and texts drawn from that state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An area main series of 20 bars, closes 101 + i, all in view; bar 3 blank
// unless `closes` says otherwise.
struct Brushes {
  ChartEngine engine{1000, 600, 1.0};
  render::RenderFrame frame;
  std::uint32_t id = 0;

  // Given closes replace the bars from the front with flat ones, at most 20 of them. The series
  // must be an area before the brush is added, since other types refuse it. An id of 0 means that
  // adding failed.
  explicit Brushes(std::vector<double> closes = {}) {
    engine.time_scale.set_width(1000);
    testing::Bars b = testing::make_bars(20);
    if (closes.empty()) {
      b.open[3] = b.high[3] = b.low[3] = b.close[3] = kNaN;
    } else {
      for (std::size_t i = 0; i < closes.size(); ++i)
        b.open[i] = b.high[i] = b.low[i] = b.close[i] = closes[i];
    }
    engine.set_series_type(0, SeriesType::Area);
    testing::set_bars(engine, 0, b);
    engine.time_scale.set_visible_logical_range(0, 19, false);
    id = engine.add_range_brush(0, {}).value_or(0);
  }
  // Depends on the visible range set in the constructor; the tests use it to aim at a bar.
  double x(std::int64_t bar) const { return engine.time_scale.index_to_x(bar); }
  // Expects a brush as the first primitive of the main series: at() throws without a primitive,
  // and the brush itself is dereferenced unchecked.
  const RangeBrush& brush() const { return *engine.series()[0].primitives.at(0).range_brush; }
  // The reference points into the engine's cache, so use it before the next build.
  const render::CommandList& overlay() {
    engine.invalidate_all();
    engine.build_frame(frame);
    return engine.frame_cache.pane_caches[0].overlay.list;
  }
};

// Copies the commands of one kind in draw order, so the index in the result tells which was
// painted first.
template <typename Kind>
std::vector<Kind> all(const render::CommandList& list) {
  std::vector<Kind> out;
  for (const auto& c : list.commands) {
    if (const auto* k = c.get_if<Kind>())
      out.push_back(*k);
  }
  return out;
}

TEST(RangeBrush, AddRemoveAndRetype) {
  Brushes b;
  ASSERT_NE(b.id, 0u);
  // A value of 1000.5 is refused while 1000 is accepted below. NaN and an unknown series are
  // refused as well, each by an empty result rather than an id.
  EXPECT_FALSE(b.engine.add_range_brush(0, {std::nullopt, 1000.5, 0, 0}).has_value());
  EXPECT_FALSE(b.engine.add_range_brush(0, {std::nullopt, kNaN, 0, 0}).has_value());
  EXPECT_FALSE(b.engine.add_range_brush(99, {}).has_value());
  EXPECT_TRUE(b.engine.add_range_brush(0, {std::nullopt, 1000.0, 0, 0}).has_value());
  EXPECT_TRUE(b.engine.remove_native_primitive(b.id));
  // The id is gone after the first removal, so a second one reports false.
  EXPECT_FALSE(b.engine.remove_native_primitive(b.id));

  Brushes c;
  const auto readout =
      c.engine.insert_native_primitive(0, testing::primitive_of_kind(PRIMITIVE_CROSSHAIR_READOUT));
  // Changing to a type that has no brushes drops the brush but keeps the readout added after it,
  // which moves to the front.
  c.engine.set_series_type(0, SeriesType::Candlestick);
  ASSERT_EQ(c.engine.series()[0].primitives.size(), 1u);
  EXPECT_EQ(c.engine.series()[0].primitives[0].id, readout);
  EXPECT_FALSE(c.engine.add_range_brush(0, {}).has_value());
}

TEST(RangeBrush, PressDragReleaseSequences) {
  {
    SCOPED_TRACE("press at 10, drag to 4");
    Brushes b;
    EXPECT_TRUE(b.engine.press_range_brushes(b.x(10), 1));
    EXPECT_TRUE(b.engine.hover_range_brushes(b.x(4)));
    EXPECT_EQ(b.brush().live, (std::vector<std::int64_t>{10, 4}));
    // The live list keeps the order of the drag, 10 then 4. The selection is sorted and each index
    // is raised by one: 4 and 10 become 5 and 11.
    EXPECT_EQ(b.engine.range_brush_selection(b.id), (ChartEngine::RangeBrushSelection{5, 11, true}));
    EXPECT_TRUE(b.engine.release_range_brushes());
    EXPECT_EQ(b.brush().committed, (std::vector<std::int64_t>{10, 4}));
    EXPECT_EQ(b.brush().state, RANGE_BRUSH_IDLE);
    EXPECT_EQ(b.engine.range_brush_selection(b.id), (ChartEngine::RangeBrushSelection{5, 11, true}));
  }
  {
    SCOPED_TRACE("press and release at 7 commit nothing; a move over 7 commits [7, 7]");
    Brushes b;
    b.engine.press_range_brushes(b.x(7), 1);
    b.engine.release_range_brushes();
    EXPECT_TRUE(b.brush().committed.empty());
    EXPECT_FALSE(b.engine.range_brush_selection(b.id).has_value());
    b.engine.press_range_brushes(b.x(7), 1);
    // Even a hover over the pressed bar counts as a move, and it is this that adds the second
    // entry.
    b.engine.hover_range_brushes(b.x(7));
    b.engine.release_range_brushes();
    EXPECT_EQ(b.brush().committed, (std::vector<std::int64_t>{7, 7}));
  }
  {
    SCOPED_TRACE("leaving the chart while pressing discards the range");
    Brushes b;
    b.engine.press_range_brushes(b.x(12), 1);
    b.engine.hover_range_brushes(b.x(15));
    // NaN stands for a pointer that has left the chart. It ends the press, so the release that
    // follows has nothing to commit.
    EXPECT_TRUE(b.engine.hover_range_brushes(kNaN));
    EXPECT_FALSE(b.brush().pressed);
    b.engine.release_range_brushes();
    EXPECT_TRUE(b.brush().committed.empty());
  }
  {
    SCOPED_TRACE("a press on a blank bar leaves the brush idle");
    Brushes b;
    // The call reports true although bar 3 has no value and no range begins.
    EXPECT_TRUE(b.engine.press_range_brushes(b.x(3), 1));
    EXPECT_EQ(b.brush().state, RANGE_BRUSH_IDLE);
    b.engine.hover_range_brushes(b.x(6));
    // Without a started range a hover holds just the one bar under the pointer, and a blank bar
    // empties the list again.
    EXPECT_EQ(b.brush().live, (std::vector<std::int64_t>{6}));
    EXPECT_TRUE(b.engine.hover_range_brushes(b.x(3)));
    EXPECT_TRUE(b.brush().live.empty());
  }
  {
    SCOPED_TRACE("modes");
    Brushes b;
    // The second brush has 1 as its last setting. A press with 0 reaches the first brush alone, a
    // press with 1 reaches both, and a press with 2 reaches neither and also lifts the earlier
    // presses.
    const auto exempt = b.engine.add_range_brush(0, {std::nullopt, 20.0, 0, 1});
    ASSERT_TRUE(exempt.has_value());
    EXPECT_TRUE(b.engine.press_range_brushes(b.x(5), 0));
    EXPECT_TRUE(b.engine.series()[0].primitives[0].range_brush->pressed);
    EXPECT_FALSE(b.engine.series()[0].primitives[1].range_brush->pressed);
    EXPECT_TRUE(b.engine.press_range_brushes(b.x(5), 1));
    EXPECT_TRUE(b.engine.series()[0].primitives[1].range_brush->pressed);
    EXPECT_FALSE(b.engine.press_range_brushes(b.x(5), 2));
    EXPECT_FALSE(b.engine.series()[0].primitives[0].range_brush->pressed);
    EXPECT_FALSE(b.engine.series()[0].primitives[1].range_brush->pressed);
    EXPECT_FALSE(b.engine.press_range_brushes(kNaN, 1));
  }
}

TEST(RangeBrushOverlay, HoveredBarDrawsOneLineMarkerAndLabel) {
  Brushes b;
  b.engine.hover_range_brushes(b.x(10));
  const render::CommandList& list = b.overlay();
  const auto lines = all<render::VerticalLine>(list);
  // The crosshair has no pointer, so every vertical line is the brush's.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].color, 0xFFFFFF1Fu);
  EXPECT_EQ(lines[0].y0, 20);
  // One marker is made of two circles.
  EXPECT_EQ(all<render::Circle>(list).size(), 2u);
  const auto boxes = all<render::RoundedRect>(list);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].height, 41.5f);
  const auto texts = all<render::Text>(list);
  ASSERT_EQ(texts.size(), 2u);
  // Bar 10 closes at 101 + 10 = 111; the second text is its date.
  EXPECT_EQ(texts[0].text, "111.00");
  EXPECT_EQ(texts[0].weight, 590);
  EXPECT_EQ(texts[1].text, "01 Jan 1970");
  // A filled rectangle marks the space between two bars, and here there is just one.
  EXPECT_TRUE(all<render::FillRect>(list).empty());
}

TEST(RangeBrushOverlay, TwoBarsDrawInGivenOrderAndLabelInSortedOrder) {
  Brushes b;
  b.engine.press_range_brushes(b.x(12), 1);
  b.engine.hover_range_brushes(b.x(5));
  b.engine.release_range_brushes();
  // The line colour depends on the background: translucent white before, translucent black on
  // white.
  ASSERT_TRUE(b.engine.apply_options(R"({"layout":{"background":{"color":"#ffffff"}}})"));
  const render::CommandList& list = b.overlay();
  const auto lines = all<render::VerticalLine>(list);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].x, std::lround(b.x(12)));
  EXPECT_EQ(lines[1].x, std::lround(b.x(5)));
  EXPECT_EQ(lines[0].color, 0x00000033u);
  const auto texts = all<render::Text>(list);
  ASSERT_EQ(texts.size(), 6u);
  // The label starts with the earlier bar, 5, although the drag began at 12. The change runs from
  // 106 to 113, which is +7.00, and 7 / 106 gives +6.60%.
  EXPECT_EQ(texts[0].text, "106.00");
  EXPECT_EQ(texts[2].text, "113.00");
  EXPECT_EQ(texts[4].text, "+7.00");
  EXPECT_EQ(texts[5].text, "+6.60%");
  EXPECT_EQ(texts[4].color, 0x089981FFu);
}

TEST(RangeBrushOverlay, ChangeTextsAndLabelRoom) {
  // A change of zero takes the plus sign and the colour of a rise.
  const struct {
    const char* name;
    double first, second;
    const char* difference;
    const char* percent;
    std::uint32_t color;
  } cases[] = {
      {"no change", 100.0, 100.0, "+0.00", "+0.00%", 0x089981FFu},
      {"a fall of 1.5 from 100", 100.0, 98.5, "-1.50", "-1.50%", 0xF7525FFFu},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> closes(20, 100.0);
    closes[0] = k.first;
    closes[19] = k.second;
    Brushes b(closes);
    b.engine.press_range_brushes(b.x(0), 1);
    // The range is not released, so the overlay is drawn from the live list.
    b.engine.hover_range_brushes(b.x(19));
    const render::CommandList& list = b.overlay();
    const auto texts = all<render::Text>(list);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[4].text, k.difference);
    EXPECT_EQ(texts[5].text, k.percent);
    EXPECT_EQ(texts[5].color, k.color);
    // Bars at both ends: the box runs from the plot's left edge to its right.
    const auto boxes = all<render::RoundedRect>(list);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FLOAT_EQ(boxes[0].x, 0.0f);
    EXPECT_FLOAT_EQ(boxes[0].width, 1000.0f);
    const auto gaps = all<render::FillRect>(list);
    ASSERT_EQ(gaps.size(), 1u);
    // The lowest byte is the alpha, compared alone.
    EXPECT_EQ(gaps[0].color & 0xFFu, 0x33u);
  }
}

TEST(HighlightMarkers, DrawnInsideThePaneOnly) {
  Brushes b;
  // The brush goes first so that no circle of its own can mix with the markers.
  ASSERT_TRUE(b.engine.remove_native_primitive(b.id));
  b.engine.highlight_series(SeriesId{0});
  ASSERT_TRUE(b.engine.series_highlight().has_value());
  const auto& times = b.engine.series_highlight()->times;
  ASSERT_FALSE(times.empty());
  const auto circles = all<render::Circle>(b.overlay());
  // Each marked time gives two circles, the coloured one first and the black one over it.
  ASSERT_EQ(circles.size(), 2 * times.size());
  EXPECT_EQ(circles[0].fill_color, 0x3E63DDFFu);
  EXPECT_FLOAT_EQ(circles[0].radius, 5.0f);
  EXPECT_EQ(circles[1].fill_color, 0x000000FFu);

  // A scale whose range lies far above the rows puts every marker below the
  // pane: nothing.
  core::PriceScale& scale = b.engine.panes[0].right_scale;
  // Auto-scaling has to be off, or the next build would fit the range to the rows again.
  scale.set_auto_scale(false);
  scale.set_range(core::PriceRange{1000.0, 1100.0});
  EXPECT_TRUE(all<render::Circle>(b.overlay()).empty());
}

}  // namespace
}  // namespace lumetracharts::engine
