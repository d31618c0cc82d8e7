/*
 * Checks the lookups a frame makes before drawing: which price scales of a pane take part, which
 * value a scale is based on, and which price a plot column yields. The engine is filled through
 * its own calls, and the visible range of its time scale then decides which row answers. Lookups
 * that find nothing are expected to give an empty list or zero.
 */
#include "lumetracharts_engine/frame_queries.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"

namespace lumetracharts::engine {
namespace {

// Sets the fields the scale lookup depends on and leaves the rest at their defaults. The id is
// what series bind to, so it must be unique within the pane.
OverlayScale visible_overlay(std::uint32_t id, bool visible) {
  OverlayScale o;
  o.id = id;
  o.visible = visible;
  o.name = "ov" + std::to_string(id);
  return o;
}

TEST(FrameQueries, PaneScalesNeedAVisibleAxisAndASeries) {
  ChartEngine e(1024, 640, 1);
  std::vector<ScaleBinding> scales;
  pane_price_scales(e, 0, scales);
  EXPECT_EQ(scales, (std::vector<ScaleBinding>{{PriceScaleKind::Right, 0}}));

  // A visible left axis without a series and a hidden one with a series.
  ASSERT_TRUE(e.apply_options(R"({"leftPriceScale":{"visible":true}})"));
  // The ids are deliberately out of order, 5, 9, 4, so that the result shows whether overlays come
  // in stored order or sorted by id.
  e.panes[0].overlays.push_back(visible_overlay(5, false));
  e.panes[0].overlays.push_back(visible_overlay(9, true));
  e.panes[0].overlays.push_back(visible_overlay(4, true));
  const SeriesId hidden_overlay = e.add_series(SeriesType::Line);
  e.move_series_to_scale(hidden_overlay, PriceScaleKind::Overlay, 5);
  const SeriesId on_nine = e.add_series(SeriesType::Line);
  e.move_series_to_scale(on_nine, PriceScaleKind::Overlay, 9);
  // The series' own visibility plays no part.
  const SeriesId on_left = e.add_series(SeriesType::Line);
  e.move_series_to_scale(on_left, PriceScaleKind::Left, 0);
  testing::edit_options(e, on_left, [](SeriesOptions& o) { o.visible = false; });
  scales.clear();
  pane_price_scales(e, 0, scales);
  // Overlay 5 has a series but is hidden, and overlay 4 is visible but has no series yet, so both
  // are left out.
  EXPECT_EQ(scales,
            (std::vector<ScaleBinding>{
                {PriceScaleKind::Right, 0}, {PriceScaleKind::Left, 0}, {PriceScaleKind::Overlay, 9}}));

  // Removing the only right-scale series drops the right key; past the panes nothing.
  e.move_series_to_scale(0, PriceScaleKind::Overlay, 4);
  scales.clear();
  pane_price_scales(e, 0, scales);
  // Overlay 4 now carries series 0 and follows 9, which proves stored order: sorting by id would
  // put 4 first.
  EXPECT_EQ(scales,
            (std::vector<ScaleBinding>{
                {PriceScaleKind::Left, 0}, {PriceScaleKind::Overlay, 9}, {PriceScaleKind::Overlay, 4}}));
  scales.clear();
  pane_price_scales(e, 3, scales);
  EXPECT_TRUE(scales.empty());
}

TEST(FrameQueries, ScaleBaseValueReadsTheFirstVisibleRow) {
  ChartEngine e(1024, 640, 1);
  EXPECT_EQ(e.scale_base_value_by_id(0, PriceScaleKind::Right, 0), 0);  // no width, no bars
  testing::load(e, 100);                                                // closes 101, 102, ...
  e.commit();
  // Row i closes at 101 + i, so the whole series in view gives row 0.
  EXPECT_EQ(e.scale_base_value_by_id(0, PriceScaleKind::Right, 0), 101);
  // With 50 bars in view the first visible row is 50, which closes at 101 + 50 = 151.
  e.time_scale.set_bar_spacing(20);  // right 99, left 99 - 50 + 1
  EXPECT_EQ(e.scale_base_value_by_id(0, PriceScaleKind::Right, 0), 151);
  // A scale without series and a pane that does not exist both answer zero.
  EXPECT_EQ(e.scale_base_value_by_id(0, PriceScaleKind::Left, 0), 0);
  EXPECT_EQ(e.scale_base_value_by_id(1, PriceScaleKind::Right, 0), 0);

  // Only visible series count: the first visible one on the scale answers.
  const SeriesId line = e.add_series(SeriesType::Line);
  std::vector<double> times, values;
  for (int i = 0; i < 100; ++i) {
    times.push_back(1200 + 60 * i);
    // Row 50 is blank on purpose: it is the first visible row, so the lookup has to step on to the
    // next one with a value.
    values.push_back(i == 50 ? std::nan("") : 1000.0 + i);
  }
  ASSERT_TRUE(e.set_series_data(line, times, values, values, values, values).has_value());
  e.commit();
  // Series 0 comes first on this scale and would keep answering, so it is hidden to let the line
  // take over.
  testing::edit_options(e, 0, [](SeriesOptions& o) { o.visible = false; });
  EXPECT_EQ(e.scale_base_value_by_id(0, PriceScaleKind::Right, 0), 1051);  // the row after the blank one

  // A minimum spacing above the width leaves no visible range.
  e.time_scale.set_width(5);
  // The limits are set before the spacing, because the spacing has to stay at 20 while the width
  // is only 5. The assertion below confirms that it did.
  e.time_scale.set_min_bar_spacing(20);
  e.time_scale.set_max_bar_spacing(50);
  e.time_scale.set_bar_spacing(20);
  ASSERT_GT(e.time_scale.bar_spacing(), 5);
  EXPECT_EQ(e.scale_base_value_by_id(0, PriceScaleKind::Right, 0), 0);
}

TEST(FrameQueries, PlotColumnsBySelector) {
  ChartEngine e(1024, 640, 1);
  testing::load(e, 10);
  const core::PlotList bars = e.data.series_view_or_empty(0);
  // Row 3 closes at 104, read by selector 3. Selector 1 gives the greatest of the four prices and
  // selector 2 the least.
  EXPECT_EQ(plot_column_value(bars, 3, 0), 103);
  EXPECT_EQ(plot_column_value(bars, 3, 1), 105);
  EXPECT_EQ(plot_column_value(bars, 3, 2), 101);
  EXPECT_EQ(plot_column_value(bars, 3, 3), 104);

  const SeriesId line = e.add_series(SeriesType::Line);
  const std::vector<double> times{60, 120}, values{7, 8};
  // The same vector is passed for all four prices, which lets the store keep a single column.
  // Every selector must then read that column instead of reaching for a missing one.
  ASSERT_TRUE(e.set_series_data(line, times, values, values, values, values).has_value());
  const core::PlotList single = e.data.series_view_or_empty(line);
  ASSERT_TRUE(single.columns().is_single());
  for (std::uint8_t selector = 0; selector < 4; ++selector) {
    EXPECT_EQ(plot_column_value(single, 1, selector), 8);
  }
}

}  // namespace
}  // namespace lumetracharts::engine
