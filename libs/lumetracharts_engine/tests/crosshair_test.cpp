/*
 * Checks the path from a pointer position to what the crosshair shows: the row it picks, the price
 * it snaps to, the scale it reads, the overlay commands it draws and the values a readout
 * primitive reports. The Crosshair fixture loads forty predictable candles and builds one frame,
 * because coordinates and scales depend on a finished layout. Tests then place a pointer or change
 * options and look at the engine's answers, or at the overlay list after another build. Expected
 * prices follow from the bar number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/crosshair.hpp"
#include "lumetracharts_engine/price_alerts.hpp"

namespace lumetracharts::engine {
namespace {

// Serves both as an invalid pointer coordinate and, in the magnet cases, as the mark for a price
// that does not snap.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 40 candles (open 100 + i, high + 2, low - 2, close + 1) filling a
// 1000 x 600 plot, laid out and auto-scaled by a first build.
struct Crosshair {
  ChartEngine engine{1000, 600, 1};
  render::RenderFrame frame;

  // The rows and the visible range have to be in place before the build, as that build fits the
  // price scale that y() relies on.
  Crosshair() {
    testing::load(engine, 40);
    engine.time_scale.set_visible_logical_range(0, 39, false);
    engine.build_frame(frame);
  }
  double x(std::int64_t i) const { return engine.time_scale.index_to_x(i); }
  // Dereferences the result unchecked, so the series must have a price scale that is already laid
  // out.
  double y(double price, SeriesId id = 0) const { return *engine.series_price_to_y(id, price); }
  template <typename Edit>
  void edit(SeriesId id, Edit change) {
    testing::edit_options(engine, id, change);
  }
  // Builds a frame first, so the list reflects the latest pointer and options. The reference
  // points into the engine's cache, whose content later builds may replace.
  const render::CommandList& overlay(std::uint64_t pane) {
    engine.build_frame(frame);
    return engine.frame_cache.pane_caches[pane].overlay.list;
  }
};

// Copies the commands of one type in drawing order, so the result stays usable after the next
// build.
template <class T>
std::vector<T> commands_of(const render::CommandList& list) {
  std::vector<T> out;
  for (const auto& c : list.commands) {
    if (const auto* k = c.get_if<T>())
      out.push_back(*k);
  }
  return out;
}

TEST(CrosshairRow, HalfwayGoesLeftAndTheRangeClamps) {
  Crosshair c;
  // The exact midpoint between two bars belongs to the left one; 0.01 px further on, the right one
  // wins.
  const double mid = (c.x(10) + c.x(11)) / 2.0;
  EXPECT_EQ(c.engine.crosshair_row_at(mid), 10);
  EXPECT_EQ(c.engine.crosshair_row_at(mid + 0.01), 11);
  EXPECT_EQ(c.engine.crosshair_row_at(c.x(25)), 25);
  EXPECT_EQ(c.engine.crosshair_row_at(-1e9), 0);
  EXPECT_EQ(c.engine.crosshair_row_at(1e9), 39);
  // A NaN position gives the first row instead of an undefined index.
  EXPECT_EQ(c.engine.crosshair_row_at(kNaN), 0);
}

TEST(CrosshairRow, HiddenSeriesIndicesSnapToTheNearestBarWithAValue) {
  Crosshair c;
  ASSERT_TRUE(c.engine.apply_options(R"({"crosshair":{"doNotSnapToHiddenSeriesIndices":true}})"));
  // Only a line with bars at 8 and 12 is visible.
  c.edit(0, [&](SeriesOptions& o) { o.visible = false; });
  const SeriesId line = c.engine.add_series(SeriesType::Line);
  // These times, 1680 and 1920, are those of candles 8 and 12, so the line's bars share the
  // logical indices of the hidden series.
  const std::vector<double> t{1200.0 + 60 * 8, 1200.0 + 60 * 12}, v{5.0, 6.0};
  ASSERT_TRUE(c.engine.set_series_data(line, t, v, v, v, v).has_value());
  struct Case {
    std::int64_t pointer_bar;
    std::int64_t row;
  };
  // Bar 10 is two bars from both 8 and 12, and the tie goes left. Bar 11 is nearer to 12. Bars 3
  // and 30 lie outside the line's data and take its first and last bar.
  for (const Case& k : {Case{10, 8}, Case{11, 12}, Case{9, 8}, Case{12, 12}, Case{3, 8}, Case{30, 12}})
    EXPECT_EQ(c.engine.crosshair_row_at(c.x(k.pointer_bar)), k.row) << "bar " << k.pointer_bar;
  // Without the option every bar is a row.
  ASSERT_TRUE(c.engine.apply_options(R"({"crosshair":{"doNotSnapToHiddenSeriesIndices":false}})"));
  EXPECT_EQ(c.engine.crosshair_row_at(c.x(10)), 10);
}

TEST(CrosshairPrice, MagnetByMode) {
  Crosshair c;
  // Bar 20: open 120, high 122, low 118, close 121; the pointer is just
  // above the high.
  const double px = c.x(20);
  // At 122.2 the high is 0.2 away and the close 1.2, so the two magnet modes must give different
  // prices.
  const double py = c.y(122.2);
  struct Case {
    std::uint8_t mode;
    std::uint8_t drawing;
    double snapped_price;  // NaN: not snapped
  };
  // CROSSHAIR_MAGNET considers the close alone and gives 121 although the high is nearer. Normal
  // mode leaves the price free until drawing mode is on, which then snaps among all four prices;
  // hidden mode does not snap even then.
  for (const Case& k :
       {Case{CROSSHAIR_MAGNET_OHLC, 0, 122.0}, Case{CROSSHAIR_MAGNET, 0, 121.0},
        Case{CROSSHAIR_NORMAL, 0, kNaN}, Case{CROSSHAIR_NORMAL, 1, 122.0}, Case{CROSSHAIR_HIDDEN, 1, kNaN}}) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(k.mode) << " drawing " << int(k.drawing));
    ASSERT_TRUE(c.engine.apply_options(R"({"crosshair":{"mode":)" + std::to_string(k.mode) + "}}"));
    (void)c.engine.set_drawing_mode(k.drawing);
    const CrosshairPrice p = c.engine.crosshair_price_at(0, px, py, 0);
    if (std::isnan(k.snapped_price)) {
      // An unsnapped y passes through unchanged, while its price is converted back from y and so
      // is compared with a tolerance.
      EXPECT_EQ(p.y, py);
      EXPECT_NEAR(p.price, 122.2, 1e-9);
    } else {
      EXPECT_DOUBLE_EQ(p.y, c.y(k.snapped_price));
      EXPECT_NEAR(p.price, k.snapped_price, 1e-9);
    }
  }
  // The magnet answers none off the plot, for a NaN y or an unknown pane.
  EXPECT_FALSE(c.engine.snap_price_to_series(0, -1.0, py, true));
  EXPECT_FALSE(c.engine.snap_price_to_series(0, px, kNaN, true));
  EXPECT_FALSE(c.engine.snap_price_to_series(5, px, py, true));
  // With true as the last argument the result is bar 20 at its high of 122, the nearest of its
  // four prices.
  EXPECT_EQ(c.engine.snap_price_to_series(0, px, py, true), (SnappedPrice{20, c.y(122.0)}));
}

TEST(CrosshairPrice, DefaultScaleSeriesNeverSnapNorChooseTheScale) {
  Crosshair c;
  const SeriesId volume = c.engine.add_series(SeriesType::Histogram);
  c.engine.move_series_to_scale(volume, PriceScaleKind::Default, 0);
  testing::set_bars(c.engine, volume, testing::make_bars(40));
  c.engine.move_series_to_scale(0, PriceScaleKind::Left, 0);
  // Lays out the scales again after the moves, before one of them is looked up.
  c.engine.build_frame(c.frame);
  // The volume on the default scale is passed over: the main series on the
  // left scale chooses, and its value at the first visible bar is the base.
  const CrosshairScale scale = c.engine.crosshair_scale_for_pane(0, 3);
  EXPECT_EQ(scale.binding.kind, PriceScaleKind::Left);
  EXPECT_EQ(scale.scale, &c.engine.panes[0].left_scale);
  // The second argument, 3, is the first visible row, and the base is its close: 100 + 3 + 1.
  EXPECT_EQ(scale.base, 104.0);
  c.engine.move_series_to_scale(0, PriceScaleKind::Default, 0);
  // With both series on the default scale none is left to choose, so the answer falls back to the
  // right scale with a base of 0.
  EXPECT_EQ(c.engine.crosshair_scale_for_pane(0, 3).binding.kind, PriceScaleKind::Right);
  EXPECT_EQ(c.engine.crosshair_scale_for_pane(0, 3).base, 0.0);
  // The position is valid, but no series in the pane may attract the price.
  EXPECT_FALSE(c.engine.snap_price_to_series(0, c.x(20), 10.0, true));
  // An unknown pane gives a null scale, which a caller has to check before using it.
  EXPECT_EQ(c.engine.crosshair_scale_for_pane(3, 0).scale, nullptr);
}

TEST(CrosshairOverlay, VerticalLineInEveryPaneHorizontalLineAndMarkersUnderThePointer) {
  Crosshair c;
  const SeriesId line = c.engine.add_series(SeriesType::Line);
  testing::set_bars(c.engine, line, testing::make_bars(40));
  ASSERT_TRUE(c.engine.move_series_to_pane(line, 1, 1.0));
  c.edit(line, [&](SeriesOptions& o) { o.crosshair_marker_visible = true; });
  // The series has just moved to a second pane, and the build gives that pane the top read below.
  c.engine.build_frame(c.frame);
  const Pane& lower = c.engine.panes[1];
  // One pixel right of bar 20, so that a line drawn at the pointer can be told from one drawn at
  // the bar.
  c.engine.place_pointer(PointerPoint{c.x(20) + 1.0, lower.top + 10.0});

  const auto& top = c.overlay(0);
  const auto vertical = commands_of<render::VerticalLine>(top);
  ASSERT_EQ(vertical.size(), 1u);
  // The line snaps to the centre of bar 20, rounded to a whole pixel, and ignores the extra pixel
  // of the pointer.
  EXPECT_EQ(vertical[0].x, std::lround(c.x(20)));
  EXPECT_EQ(vertical[0].y1, std::lround(c.engine.panes[0].height));
  EXPECT_EQ(vertical[0].color, 0x262626FFu);
  EXPECT_EQ(vertical[0].line_style, 2);
  // The pointer is in the lower pane, so the upper one gets neither a horizontal line nor a
  // marker.
  EXPECT_EQ(top.commands.size(), 1u);

  // Read without another build: the one made for the upper pane refreshed this overlay as well.
  const auto& bottom = c.engine.frame_cache.pane_caches[1].overlay.list;
  ASSERT_EQ(commands_of<render::VerticalLine>(bottom).size(), 1u);
  const auto horizontal = commands_of<render::HorizontalLine>(bottom);
  ASSERT_EQ(horizontal.size(), 1u);
  // The y is measured from the top of the chart, not from the top of the pane.
  EXPECT_EQ(horizontal[0].y, std::lround(lower.top + 10.0));
  EXPECT_EQ(horizontal[0].x1, 1000);
  const auto markers = commands_of<render::Circle>(bottom);
  ASSERT_EQ(markers.size(), 2u);
  // The border ring in the background colour, then the series' colour.
  EXPECT_FLOAT_EQ(markers[0].radius, 6.0f);
  EXPECT_EQ(markers[0].fill_color, 0x141414FFu);
  // The inner circle comes second and so covers the middle of the first, leaving a ring 6 - 4 = 2
  // px wide.
  EXPECT_FLOAT_EQ(markers[1].radius, 4.0f);
  EXPECT_EQ(markers[1].fill_color, 0x2196F3FFu);
  // The marker sits at the close of bar 20, which is 100 + 20 + 1, on the scale of the line's own
  // pane.
  EXPECT_FLOAT_EQ(markers[1].center_y, static_cast<float>(c.y(121.0, line)));

  // Options recolour and hide the lines; mode 2 draws nothing.
  ASSERT_TRUE(c.engine.apply_options(
      R"({"crosshair":{"vertLine":{"color":"#ff0000","width":3},"horzLine":{"visible":false}}})"));
  // Without a border the ring is dropped, which leaves the single circle expected below.
  c.edit(line, [&](SeriesOptions& o) { o.crosshair_marker_border_width = 0.0; });
  c.edit(line, [&](SeriesOptions& o) { o.crosshair_marker_background_color = "#00ff00"; });
  // The pointer has not moved, so the overlay is marked for a rebuild explicitly before the edited
  // options are checked.
  c.engine.invalidate_overlay();
  const auto& recoloured = c.overlay(1);
  EXPECT_TRUE(commands_of<render::HorizontalLine>(recoloured).empty());
  ASSERT_EQ(commands_of<render::VerticalLine>(recoloured).size(), 1u);
  EXPECT_EQ(commands_of<render::VerticalLine>(recoloured)[0].color, 0xFF0000FFu);
  EXPECT_EQ(commands_of<render::VerticalLine>(recoloured)[0].thickness, 3);
  ASSERT_EQ(commands_of<render::Circle>(recoloured).size(), 1u);
  EXPECT_EQ(commands_of<render::Circle>(recoloured)[0].fill_color, 0x00FF00FFu);

  ASSERT_TRUE(c.engine.apply_options(R"({"crosshair":{"mode":2}})"));
  EXPECT_TRUE(c.overlay(0).commands.empty());
  EXPECT_TRUE(c.engine.frame_cache.pane_caches[1].overlay.list.commands.empty());
  // The pointer goes before the mode returns to 0, so the empty overlay after it is due to the
  // missing pointer and not to the hidden mode.
  c.engine.clear_pointer();
  ASSERT_TRUE(c.engine.apply_options(R"({"crosshair":{"mode":0}})"));
  EXPECT_TRUE(c.overlay(0).commands.empty());
}

TEST(CrosshairOverlay, PointerAtAPositionThatIsNotFiniteIsIgnored) {
  const double inf = std::numeric_limits<double>::infinity();
  const PointerPoint bad[] = {{kNaN, 300.0}, {500.0, kNaN}, {inf, 300.0}, {500.0, -inf}, {kNaN, kNaN}};
  for (const PointerPoint& at : bad) {
    SCOPED_TRACE(::testing::Message() << at.x << ", " << at.y);
    // A new chart for each position, so no pointer from an earlier case can affect the result.
    Crosshair c;
    const auto readout =
        c.engine.insert_native_primitive(0, testing::primitive_of_kind(PRIMITIVE_CROSSHAIR_READOUT));
    ASSERT_TRUE(readout);
    c.engine.place_pointer(at);
    EXPECT_FALSE(c.engine.crosshair_point());
    EXPECT_TRUE(c.overlay(0).commands.empty());
    // The readout depends on the crosshair, so an ignored pointer leaves it without a row as well.
    EXPECT_FALSE(series_crosshair_readout(c.engine, *readout));
    EXPECT_EQ(c.engine.alert_label_geometry().side, ALERT_BUTTON_NONE);
  }
}

TEST(SeriesCrosshairReadout, RowUnderTheCrosshairOfThePrimitivesSeries) {
  Crosshair c;
  const auto id =
      c.engine.insert_native_primitive(0, testing::primitive_of_kind(PRIMITIVE_CROSSHAIR_READOUT));
  // A primitive of another kind on the same series, to show later that the kind decides whether
  // there is a readout.
  const auto other_kind = c.engine.insert_native_primitive(0, testing::primitive_of_kind(0));
  ASSERT_TRUE(id && other_kind);
  // A primitive needs an existing series, so the unknown id 999 is refused.
  EXPECT_FALSE(
      c.engine.insert_native_primitive(999, testing::primitive_of_kind(PRIMITIVE_CROSSHAIR_READOUT)));
  EXPECT_FALSE(series_crosshair_readout(c.engine, *id)) << "no crosshair";

  c.engine.place_pointer(PointerPoint{c.x(7), 100.0});
  const auto readout = series_crosshair_readout(c.engine, *id);
  ASSERT_TRUE(readout);
  EXPECT_EQ(readout->logical, 7);
  EXPECT_EQ(readout->x, c.x(7));
  // Bar 7 by the fixture's rule: open 100 + 7, high two above it, low two below and close one
  // above. The value equals the close.
  EXPECT_EQ(readout->open, 107.0);
  EXPECT_EQ(readout->high, 109.0);
  EXPECT_EQ(readout->low, 105.0);
  EXPECT_EQ(readout->close, 108.0);
  EXPECT_EQ(readout->value, 108.0);
  EXPECT_EQ(readout->time, 1200.0 + 7 * 60.0);
  EXPECT_FALSE(series_crosshair_readout(c.engine, *other_kind));

  // The crosshair in another pane than the series gives none.
  ASSERT_TRUE(c.engine.add_pane(false));
  // The new pane needs a layout before its top can be used to place the pointer.
  c.engine.build_frame(c.frame);
  c.engine.place_pointer(PointerPoint{c.x(7), c.engine.panes[1].top + 5.0});
  EXPECT_FALSE(series_crosshair_readout(c.engine, *id));

  ASSERT_TRUE(c.engine.remove_native_primitive(*id));
  EXPECT_FALSE(c.engine.remove_native_primitive(*id));
  // Back over the series' own pane, so that the missing readout comes from the removal and not
  // from the pane.
  c.engine.place_pointer(PointerPoint{c.x(7), 100.0});
  EXPECT_FALSE(series_crosshair_readout(c.engine, *id));
}

}  // namespace
}  // namespace lumetracharts::engine
