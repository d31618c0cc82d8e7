/*
 * Covers how a chart engine arranges panes and price scales: axis boxes beside the plot, scale
 * order on a side, divider drags, series moving between panes or scales, and price to pixel
 * conversion. Overlay scales are pushed straight into a pane, and the sizes a calculation needs
 * are written by hand before the call that reads them. Refused moves are checked by their return
 * value, the pane count or an unchanged revision.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

// Builds a visible overlay on the right side; callers change the side afterwards if they need the
// left.
OverlayScale overlay(std::uint32_t id, std::uint64_t order, double width, std::string name = "ov") {
  OverlayScale o;
  o.id = id;
  o.order = order;
  o.axis_width = width;
  o.visible = true;
  o.side = SIDE_RIGHT;
  o.name = std::move(name);
  return o;
}

TEST(Panes, AxisBoxesStackOutwardByOrderKey) {
  ChartEngine e(1024, 640, 1);
  // The plot ends at 50 + 800 = 850, where the right scale begins; its width of 60 puts the
  // overlay at 910.
  e.plot_left = 50;
  e.plot_width = 800;
  e.right_scale_width = 60;
  e.panes[0].overlays.push_back(overlay(5, 1, 40));
  EXPECT_EQ(e.price_axis_box(0, PriceScaleKind::Right, 0), (AxisBox{850, SIDE_RIGHT, 60}));
  EXPECT_EQ(e.price_axis_box(0, PriceScaleKind::Overlay, 5), (AxisBox{910, SIDE_RIGHT, 40}));
  // Key 0 ties with the right scale and stays after it.
  e.panes[0].overlays[0].order = 0;
  EXPECT_EQ(e.price_axis_box(0, PriceScaleKind::Overlay, 5)->x, 910);
  EXPECT_FALSE(e.price_axis_box(0, PriceScaleKind::Left, 0));  // hidden by default
  EXPECT_FALSE(e.price_axis_box(0, PriceScaleKind::Default, 0));
  EXPECT_FALSE(e.price_axis_box(0, PriceScaleKind::Overlay, 6));
  EXPECT_FALSE(e.price_axis_box(1, PriceScaleKind::Right, 0));

  // x from the plot's left edge; a boundary belongs to the first scale tested.
  EXPECT_EQ(e.price_scale_at_x(0, 860)->kind, PriceScaleKind::Right);
  EXPECT_EQ(*e.price_scale_at_x(0, 861), (ScaleBinding{PriceScaleKind::Overlay, 5}));
  EXPECT_FALSE(e.price_scale_at_x(0, -10));
  EXPECT_FALSE(e.price_scale_at_x(0, 901));
}

TEST(Panes, TheScalesOfASideGoByOrderKeyAndKeepTheirListOrderOnTies) {
  Pane pane;
  // The pane's right scale ties at 1 with overlays 3 and 4 and precedes them; overlay 1 was added
  // first but goes last with key 2.
  pane.right_order = 1;
  pane.overlays.push_back(overlay(1, 2, 10));
  OverlayScale left = overlay(2, 0, 10);
  left.side = SIDE_LEFT;
  pane.overlays.push_back(left);
  pane.overlays.push_back(overlay(3, 1, 10));
  pane.overlays.push_back(overlay(4, 1, 10));
  using B = ScaleBinding;
  EXPECT_EQ(pane.scales_on_side(SIDE_RIGHT), (std::vector<B>{{PriceScaleKind::Right, 0},
                                                             {PriceScaleKind::Overlay, 3},
                                                             {PriceScaleKind::Overlay, 4},
                                                             {PriceScaleKind::Overlay, 1}}));
  EXPECT_EQ(pane.scales_on_side(SIDE_LEFT),
            (std::vector<B>{{PriceScaleKind::Left, 0}, {PriceScaleKind::Overlay, 2}}));
  // A visit ends where its visitor says so.
  std::vector<B> until_three;
  pane.visit_scales_on_side(SIDE_RIGHT, [&](const B& b) {
    until_three.push_back(b);
    return b.overlay_id != 3;
  });
  EXPECT_EQ(until_three, (std::vector<B>{{PriceScaleKind::Right, 0}, {PriceScaleKind::Overlay, 3}}));
}

TEST(Panes, DividerDragKeepsTwentyFourPixels) {
  struct Case {
    double dy, upper, lower;
  };
  // The two results add to 400 in each row: a drag of 90 would leave 10 below, so the lower pane
  // is held at 24 and the upper gets 376.
  const Case cases[] = {{50, 350, 50}, {90, 376, 24}, {-1000, 24, 376}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dy);
    ChartEngine e(1024, 640, 1);
    ASSERT_TRUE(e.add_pane(false));
    e.panes[0].height = 300;
    e.panes[1].height = 100;
    e.resize_pane_divider(0, c.dy);
    EXPECT_EQ(e.panes[0].stretch, c.upper);
    EXPECT_EQ(e.panes[1].stretch, c.lower);
  }
  ChartEngine e(1024, 640, 1);
  const auto revision = e.revision();
  e.resize_pane_divider(0, 10);  // no pane below
  EXPECT_EQ(e.revision(), revision);
}

TEST(Panes, MovingSeriesCreatesAndRemovesPanes) {
  ChartEngine e(1024, 640, 1);
  const SeriesId s = e.add_series(SeriesType::Line);
  // Moving to pane 3 of a one-pane chart creates panes 1 to 3, and the stretch of 0.0 is raised to
  // 0.01.
  ASSERT_TRUE(e.move_series_to_pane(s, 3, 0.0));
  ASSERT_EQ(e.panes.size(), 4U);
  EXPECT_EQ(e.panes[3].stretch, 0.01);
  EXPECT_EQ(e.panes[3].id, 4U);
  // Panes 1 and 2 are empty but only the left pane is removed after a move.
  ASSERT_TRUE(e.move_series_to_pane(s, 0, 1.0));
  EXPECT_EQ(e.panes.size(), 3U);

  // A pane holding an overlay stays even when empty.
  ChartEngine f(1024, 640, 1);
  const SeriesId t = f.add_series(SeriesType::Line);
  ASSERT_TRUE(f.move_series_to_pane(t, 1, 1.0));
  f.panes[1].overlays.push_back(overlay(2, 0, 0));
  ASSERT_TRUE(f.move_series_to_pane(t, 0, 1.0));
  EXPECT_EQ(f.panes.size(), 2U);
  EXPECT_FALSE(f.move_series_to_pane(99, 0, 1.0));
}

TEST(Panes, OverlayBoundSeriesFollowTheOverlayName) {
  ChartEngine e(1024, 640, 1);
  ASSERT_TRUE(e.add_pane(false));
  const SeriesId s = e.add_series(SeriesType::Line);
  // Pane 1 has no overlay called "left", so the name leads to its own left scale, and the series
  // is bound to that after the move.
  e.panes[0].overlays.push_back(overlay(7, 0, 0, "left"));
  e.move_series_to_scale(s, PriceScaleKind::Overlay, 7);
  ASSERT_TRUE(e.move_series_to_pane(s, 1, 1.0));
  EXPECT_EQ(e.find_series(s)->price_scale, (ScaleBinding{PriceScaleKind::Left, 0}));

  const SeriesId named = e.add_series(SeriesType::Line);
  e.panes[0].overlays.push_back(overlay(8, 0, 0, "vol"));
  e.move_series_to_scale(named, PriceScaleKind::Overlay, 8);
  EXPECT_FALSE(e.move_series_to_pane(named, 1, 1.0));  // pane 1 has no "vol"
  // A move by overlay name needs an existing pane to look the name up in, so pane 5 is not created
  // and the count stays at 2.
  EXPECT_FALSE(e.move_series_to_pane(named, 5, 1.0));  // no such pane yet
  EXPECT_EQ(e.panes.size(), 2U);
  // Overlays are matched by name, not id: the series leaves overlay 8 and arrives bound to 3.
  e.panes[1].overlays.push_back(overlay(3, 0, 0, "vol"));
  ASSERT_TRUE(e.move_series_to_pane(named, 1, 1.0));
  EXPECT_EQ(e.find_series(named)->price_scale, (ScaleBinding{PriceScaleKind::Overlay, 3}));

  const auto revision = e.revision();
  // An unknown overlay id leaves the revision alone.
  e.move_series_to_scale(named, PriceScaleKind::Overlay, 70);
  EXPECT_EQ(e.revision(), revision);
}

TEST(Panes, PriceConversionsUseTheFirstVisibleRowAsBase) {
  ChartEngine e(1024, 640, 1);
  testing::load(e, 100);
  Pane& pane = e.panes[0];
  // Conversions between price and pixels need a pixel height as well as a price range, so both are
  // set before the scale is asked.
  pane.height = 400;
  pane.update_scale_geometry();
  pane.right_scale.update_range(core::PriceRange{90, 210}, 0.01);
  ASSERT_TRUE(pane.right_scale.usable());
  const auto y = e.series_price_to_y(0, 150);
  ASSERT_TRUE(y);
  EXPECT_NEAR(*e.series_y_to_price(0, *y), 150, 1e-9);
  EXPECT_FALSE(e.series_price_to_y(0, NAN));
  EXPECT_FALSE(e.series_price_to_y(5, 150));

  // Margins from the auto-scale pass go into the pixel margins and leave the range.
  const auto range = pane.right_scale.range();
  pane.auto_ranges[0] = PixelMargins{10, 20};
  pane.update_scale_geometry();
  EXPECT_EQ(pane.right_scale.top_margin_pixels(), 10);
  EXPECT_EQ(pane.right_scale.bottom_margin_pixels(), 20);
  EXPECT_EQ(pane.right_scale.range(), range);
}

}  // namespace
}  // namespace lumetracharts::engine
