/*
 * These tests drive the chart engine's drawing store from the outside: restoring, exporting,
 * restyling, deleting, undoing and converting anchors. Each test makes a chart of its own, and
 * DrawingChart has built a first frame by then, so the right scale of pane 0 already has a price
 * range. Drawings enter mainly through restore_drawing, which hands out ids counting up from 1,
 * and the checks then read the store, the undo and redo stacks and the geometry cache, which must
 * agree after every edit. Anchors are pairs of a logical bar position and a price, so the
 * coordinate tests go to screen pixels and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "drawing_test_support.hpp"
#include "foundation/json/parse.hpp"
#include "foundation/json/write.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {
namespace {

using testing::DrawingChart;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Logical positions rise by one per anchor, while prices cycle through seven values: with the
// defaults anchor 6 is at 116 and anchor 7 is back at 110. Even 100000 anchors therefore stay
// within a narrow price band. A count of 0 gives an empty list.
std::vector<DrawingPoint> points(std::size_t n, double logical = 5.0, double price = 110.0) {
  std::vector<DrawingPoint> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({logical + static_cast<double>(i), price + static_cast<double>(i % 7)});
  return out;
}

// A refused restore must leave no drawing, no undo entry and no used id behind.
TEST(DrawingRestore, AcceptsOnlyKnownPanesFittingCountsAndFiniteAnchors) {
  struct Case {
    DrawingKind kind;
    std::size_t anchors;
    std::uint64_t pane;
    // When false, the second anchor gets a NaN price, so such a case needs at least two anchors.
    bool finite;
    bool accepted;
  };
  // The rows sit on both sides of the count limits: a trend line refuses a third anchor, text
  // needs one, a path needs more than one and a brush stops at 100000. The horizontal line has a
  // fitting count and fails on its pane alone, because the chart has only pane 0.
  const Case cases[] = {
      {DrawingKind::trend_line, 2, 0, true, true},
      {DrawingKind::trend_line, 3, 0, true, false},
      {DrawingKind::text, 0, 0, true, false},
      {DrawingKind::text, 1, 0, true, true},
      {DrawingKind::path, 1, 0, true, false},
      {DrawingKind::brush, 2, 0, true, true},
      {DrawingKind::brush, 100000, 0, true, true},
      {DrawingKind::brush, 100001, 0, true, false},
      {DrawingKind::horizontal_line, 1, 1, true, false},
      {DrawingKind::rectangle, 2, 0, false, false},
  };
  for (const Case& c : cases) {
    // A fresh chart per case starts the ids and the undo stack over, which is what lets the
    // expected values below be fixed numbers.
    DrawingChart chart;
    auto anchors = points(c.anchors);
    if (!c.finite)
      anchors[1].price = kNaN;
    // Read before the call, so that the later comparison sees the change made by this restore
    // alone.
    const std::uint64_t drawings_generation = chart.engine.generations().drawings_generation;
    const auto [ok, id] = chart.engine.restore_drawing(c.kind, c.pane, std::move(anchors), std::nullopt);
    SCOPED_TRACE(static_cast<int>(c.kind));
    SCOPED_TRACE(c.anchors);
    EXPECT_EQ(ok, c.accepted);
    // The generation moves on a refusal too, so a changed generation does not prove that a drawing
    // was added.
    EXPECT_NE(chart.engine.generations().drawings_generation, drawings_generation);
    EXPECT_EQ(chart.engine.drawings.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(chart.engine.undo_stack().size(), c.accepted ? 1u : 0u);
    // A refusal returns id 0 and does not advance the counter, so the next accepted drawing would
    // still get 1.
    EXPECT_EQ(chart.engine.next_drawing_id, c.accepted ? 2u : 1u);
    EXPECT_EQ(id, c.accepted ? 1u : 0u);
    // A restored drawing is not selected.
    EXPECT_FALSE(chart.engine.selected_drawing().has_value());
  }
}

// Undoing the clear brings back drawing 1 under its old id, and the counter stays ahead of it, so
// the next restore gets 2.
TEST(DrawingRestore, IdsAreNeverReusedAndRunOutAtTheLastValue) {
  DrawingChart chart;
  const std::uint32_t first = chart.restore(DrawingKind::horizontal_line, points(1));
  chart.engine.clear_drawings();
  ASSERT_TRUE(chart.engine.undo_drawings());
  EXPECT_EQ(chart.restore(DrawingKind::horizontal_line, points(1)), first + 1);

  // Moving the counter by hand reaches the end of the range without billions of restores.
  // 4294967294 is the last id given out; the largest 32-bit value, 4294967295, is never assigned.
  chart.engine.next_drawing_id = 4294967294u;
  EXPECT_EQ(chart.restore(DrawingKind::horizontal_line, points(1)), 4294967294u);
  const auto refused = chart.engine.restore_drawing(DrawingKind::horizontal_line, 0, points(1), std::nullopt);
  EXPECT_FALSE(refused.first);
  // Starting a placement still works with no ids left. A horizontal line needs a single point, so
  // the refusal shows when that point is added, as an Idle result with id 0.
  EXPECT_TRUE(chart.engine.begin_placement(DrawingKind::horizontal_line, std::nullopt));
  const ScreenPoint p = chart.at(10, 110);
  EXPECT_EQ(chart.engine.add_placement_point(p.x, p.y, false, false),
            (PlacementOutcome{PlacementResult::Idle, 0}));
  // The three are drawing 1 from the undone clear, drawing 2 and drawing 4294967294; neither
  // refused attempt added one.
  EXPECT_EQ(chart.engine.drawings.size(), 3u);
}

// The same cut-off JSON is treated in two ways: a restore goes through with the default style of
// its kind, while a restyle returns false.
TEST(DrawingRestore, StyleThatDoesNotParseKeepsTheDefaultButFailsARestyle) {
  DrawingChart chart;
  const std::uint32_t id = chart.restore(DrawingKind::rectangle, points(2), std::string_view("{\"color\": "));
  EXPECT_EQ(chart.drawing(id).style, core::default_drawing_style(DrawingKind::rectangle));
  EXPECT_EQ(chart.drawing(id).style.width, 1.0);
  EXPECT_FALSE(chart.engine.restyle_drawing(id, "{\"color\": "));
  // The chart holds one drawing, so id + 7 matches nothing, and each lookup by id must report that
  // instead of acting on another drawing.
  EXPECT_FALSE(chart.engine.restyle_drawing(id + 7, "{}"));
  EXPECT_FALSE(chart.engine.drawing_style_json(id + 7).has_value());
  EXPECT_FALSE(chart.engine.delete_drawing(id + 7).has_value());
}

// The comparison is on exact text, so key order and number format are part of what is kept: a
// whole number is written as 2.0, very large and very small ones as 1e21 and 1e-7, and an unset
// text size or weight as null.
TEST(DrawingExport, WritesTheExactCompactText) {
  DrawingChart chart;
  EXPECT_EQ(chart.engine.export_drawings_json(), "[]");
  chart.restore(DrawingKind::horizontal_line, {{2.0, 1e21}});
  chart.restore(
      DrawingKind::trend_line, {{0.5, -3.25}, {10.0, 1e-7}},
      std::string_view(R"({"text":"a\"b","text_weight":600,"style":"dashed","fill_color":"#fff"})"));
  // Neither drawing sets these keys, so both elements share this stretch of text.
  const std::string style_tail =
      R"("border_visible":true,"show_labels":false,"axis_bands_visible":false,"label_color":"",)"
      R"("label_text_color":"","snap_time_to_data":false,)";
  // The second drawing gave only a text weight of 600, yet text_bold comes out true, so the bold
  // flag follows from the weight.
  EXPECT_EQ(chart.engine.export_drawings_json(),
            R"([{"id":1,"kind":"horizontal_line","pane_index":0,"points":[{"logical":2.0,"price":1e21}],)"
            R"("price_scale_id":"right","color":"#3e63dd","width":2.0,"style":"solid","fill_color":"",)"
            R"("preview_fill_color":"",)" +
                style_tail +
                R"("text":"","text_color":"","text_size":null,"text_weight":null,"text_italic":false,)"
                R"("text_bold":false,"text_h_align":"center","text_v_align":"middle","box_color":"",)"
                R"("box_border_color":"","box_border_width":1.0},)"
                R"({"id":2,"kind":"trend_line","pane_index":0,"points":[{"logical":0.5,"price":-3.25},)"
                R"({"logical":10.0,"price":1e-7}],"price_scale_id":"right","color":"#3e63dd","width":2.0,)"
                R"("style":"dashed","fill_color":"#fff","preview_fill_color":"",)" +
                style_tail +
                R"("text":"a\"b","text_color":"","text_size":null,"text_weight":600,"text_italic":false,)"
                R"("text_bold":true,"text_h_align":"center","text_v_align":"middle","box_color":"",)"
                R"("box_border_color":"","box_border_width":1.0}])");
  // A text no reader could take back fails the whole export.
  chart.engine.drawings[1].style.text = "\xff";
  // The byte 0xff cannot occur in valid UTF-8. It is in the second drawing alone, but the first,
  // which exported well before, is not written either.
  EXPECT_EQ(chart.engine.export_drawings_json(), "");
}

// Export, parse and restore must lose nothing, so the second export has to equal the first in
// every byte once the ids are mapped back.
TEST(DrawingExport, RestoringEveryElementReproducesTheExportApartFromIds) {
  namespace json = torvelane::foundation::json;
  DrawingChart chart;
  chart.restore(DrawingKind::rectangle, {{1, 101}, {4.5, 99.25}},
                std::string_view(R"j({"fill_color":"rgba(1,2,3,0.5)","border_visible":false,"width":3})j"));
  chart.restore(
      DrawingKind::text, {{7, 120}},
      std::string_view(R"({"text":"note","text_size":14.5,"text_italic":true,"text_h_align":"left",)"
                       R"("box_color":"#000","box_border_width":2.5,"price_scale_id":"left"})"));
  chart.restore(DrawingKind::path, points(5), std::string_view(R"({"style":4,"text_weight":599})"));
  const std::string exported = chart.engine.export_drawings_json();

  DrawingChart copy;
  // Starting at 50 gives the copies ids 50, 51 and 52, which shows that restoring hands out new
  // ids and does not take over those in the exported text.
  copy.engine.next_drawing_id = 50;
  const auto parsed = json::parse(exported);
  ASSERT_TRUE(parsed.has_value());
  for (const json::Value& element : *parsed->if_array()) {
    const json::Object& object = *element.if_object();
    std::vector<DrawingPoint> anchors;
    for (const json::Value& p : *object.find("points")->if_array())
      anchors.push_back(
          {*p.if_object()->find("logical")->get_double(), *p.if_object()->find("price")->get_double()});
    // The whole element serves as the style text, so the style reader must cope with keys that are
    // not style, such as id, kind and points.
    const std::string text = json::to_compact(element);
    const auto kind = drawing_kind_from_name(*object.find("kind")->get_string());
    ASSERT_TRUE(kind.has_value());
    copy.restore(*kind, anchors, std::string_view(text));
  }
  std::string again = copy.engine.export_drawings_json();
  // Each replacement needs its id to be present: if find came back empty-handed, replace would
  // throw std::out_of_range and the test would fail there.
  for (const auto& [from, to] :
       {std::pair{"\"id\":50", "\"id\":1"}, {"\"id\":51", "\"id\":2"}, {"\"id\":52", "\"id\":3"}})
    again.replace(again.find(from), std::string_view(from).size(), to);
  EXPECT_EQ(again, exported);
}

TEST(DrawingRestyle, StyleNumbersAndUnchangedPatches) {
  DrawingChart chart;
  const std::uint32_t id = chart.restore(DrawingKind::trend_line, points(2));
  // Sets the starting style straight in the store, past the undo history, then applies the patch
  // and returns the result. The restyle must report success even where the patch changes nothing.
  const auto style_after = [&](std::string_view patch, core::DrawingLineStyle from) {
    chart.engine.drawings[0].style.style = from;
    EXPECT_TRUE(chart.engine.restyle_drawing(id, patch));
    return chart.drawing(id).style.style;
  };
  // The first and last cases start from a style other than the expected one, so the patch must
  // have acted. The two dotted cases show that a negative or fractional number leaves the style as
  // it was, while an unknown name falls back to solid.
  EXPECT_EQ(style_after(R"({"style":259})", core::DrawingLineStyle::solid), core::DrawingLineStyle::dashed);
  EXPECT_EQ(style_after(R"({"style":-1})", core::DrawingLineStyle::dotted), core::DrawingLineStyle::dotted);
  EXPECT_EQ(style_after(R"({"style":1.5})", core::DrawingLineStyle::dotted), core::DrawingLineStyle::dotted);
  EXPECT_EQ(style_after(R"({"style":"wavy"})", core::DrawingLineStyle::dashed),
            core::DrawingLineStyle::solid);

  // Counted only now, because the restyles above may have added entries of their own.
  const std::size_t entries = chart.engine.undo_stack().size();
  // A patch that leaves the style unchanged succeeds without an undo entry, so an undo step always
  // has something to show for this kind of edit.
  EXPECT_TRUE(chart.engine.restyle_drawing(id, R"({"color":""})"));
  EXPECT_EQ(chart.engine.undo_stack().size(), entries);
  EXPECT_TRUE(chart.engine.restyle_drawing(id, R"({"color":"#ff0000"})"));
  ASSERT_EQ(chart.engine.undo_stack().size(), entries + 1);
  EXPECT_EQ(chart.engine.undo_stack().back().type, DrawingUndoEntry::Type::modified);
  // The entry keeps the drawing from before the edit, which is what undo puts back.
  EXPECT_EQ(chart.engine.undo_stack().back().before.style.color, "#3e63dd");
  EXPECT_EQ(
      *chart.engine.drawing_style_json(id),
      R"({"price_scale_id":"right","color":"#ff0000","width":2.0,"style":"solid","fill_color":"",)"
      R"("preview_fill_color":"","border_visible":true,"show_labels":false,"axis_bands_visible":false,)"
      R"("label_color":"","label_text_color":"","snap_time_to_data":false,"text":"","text_color":"",)"
      R"("text_size":null,"text_weight":null,"text_italic":false,"text_bold":false,"text_h_align":"center",)"
      R"("text_v_align":"middle","box_color":"","box_border_color":"","box_border_width":1.0})");
}

TEST(DrawingStore, DeleteKeepsOrderAndClearsOnlyItsOwnSelection) {
  DrawingChart chart;
  const std::uint32_t a = chart.restore(DrawingKind::horizontal_line, points(1));
  const std::uint32_t b = chart.restore(DrawingKind::vertical_line, points(1));
  const std::uint32_t c = chart.restore(DrawingKind::text, points(1));
  chart.engine.select_drawing(c);
  chart.engine.set_text_edit_target(true, c);
  const auto removed = chart.engine.delete_drawing(a);
  ASSERT_TRUE(removed.has_value());
  // The returned pair holds the removed drawing and the index it had, which a caller needs to put
  // it back in the same place.
  EXPECT_EQ(removed->second, 0u);
  EXPECT_EQ(chart.engine.selected_drawing(), c);
  // Removing the first of three moves the selected drawing from index 2 to 1, so the cached
  // positions must shift with the store.
  EXPECT_EQ(chart.engine.drawing_geometry_cache.positions.at(c), 1u);
  EXPECT_FALSE(chart.engine.drawing_geometry_cache.entries.contains(a));
  // Deleting the selected drawing must also end its text edit, or both would refer to an id that
  // is gone.
  chart.engine.delete_drawing(c);
  EXPECT_FALSE(chart.engine.selected_drawing().has_value());
  EXPECT_FALSE(chart.engine.text_edit_target().has_value());
  ASSERT_EQ(chart.engine.drawings.size(), 1u);
  EXPECT_EQ(chart.engine.drawings[0].id, b);
}

// With 101 restores and room for 100 entries the oldest entry is dropped, so drawing 1 can no
// longer be undone and is left over after 100 undos.
TEST(DrawingUndo, HistoryIsAHundredDeepAndANewEditDropsRedo) {
  DrawingChart chart;
  for (int i = 0; i < 101; ++i)
    chart.restore(DrawingKind::horizontal_line, points(1, i, 100 + i));
  EXPECT_EQ(chart.engine.undo_stack().size(), 100u);
  int undone = 0;
  while (chart.engine.undo_drawings())
    ++undone;
  EXPECT_EQ(undone, 100);
  ASSERT_EQ(chart.engine.drawings.size(), 1u);
  EXPECT_EQ(chart.engine.drawings[0].id, 1u);

  EXPECT_TRUE(chart.engine.redo_drawings());
  // After one redo 99 undone drawings are still waiting; the new restore discards them all.
  chart.restore(DrawingKind::horizontal_line, points(1));
  EXPECT_FALSE(chart.engine.redo_drawings());
}

TEST(DrawingUndo, RemovedClearedAndModifiedEntriesGoBackAndForth) {
  DrawingChart chart;
  const std::uint32_t a = chart.restore(DrawingKind::horizontal_line, points(1));
  const std::uint32_t b = chart.restore(DrawingKind::trend_line, points(2));
  const std::uint32_t c = chart.restore(DrawingKind::vertical_line, points(1));

  // The chart view's delete: the removal is recorded by the caller.
  auto removed = chart.engine.delete_drawing(b);
  // delete_drawing records nothing itself. The entry carries index 1, so undo inserts the drawing
  // between its neighbours and not at the end.
  chart.engine.push_drawing_undo(
      DrawingUndoEntry{DrawingUndoEntry::Type::removed, removed->second, std::move(removed->first), {}, {}});
  ASSERT_TRUE(chart.engine.undo_drawings());
  ASSERT_EQ(chart.engine.drawings.size(), 3u);
  EXPECT_EQ(chart.engine.drawings[1].id, b);
  // Undoing a single removal selects the drawing that came back, whereas undoing a clear, further
  // down, selects nothing.
  EXPECT_EQ(chart.engine.selected_drawing(), b);
  ASSERT_TRUE(chart.engine.redo_drawings());
  EXPECT_EQ(chart.engine.find_drawing(b), nullptr);
  ASSERT_TRUE(chart.engine.undo_drawings());

  chart.engine.clear_drawings();
  EXPECT_TRUE(chart.engine.drawings.empty());
  EXPECT_FALSE(chart.engine.selected_drawing().has_value());
  const std::size_t entries = chart.engine.undo_stack().size();
  // Clearing an empty chart adds no entry; otherwise the next undo would be spent on it and bring
  // nothing back.
  chart.engine.clear_drawings();
  EXPECT_EQ(chart.engine.undo_stack().size(), entries);
  ASSERT_TRUE(chart.engine.undo_drawings());
  ASSERT_EQ(chart.engine.drawings.size(), 3u);
  EXPECT_EQ(chart.engine.drawings[0].id, a);
  EXPECT_EQ(chart.engine.drawings[1].id, b);
  EXPECT_EQ(chart.engine.drawings[2].id, c);
  EXPECT_FALSE(chart.engine.selected_drawing().has_value());
  EXPECT_EQ(chart.engine.drawing_geometry_cache.pane_buckets[0].size(), 3u);

  // Width goes from 2 to 5 and back twice. The second undo checks that the redo in between kept
  // the old style for it.
  ASSERT_TRUE(chart.engine.restyle_drawing(c, R"({"width":5})"));
  ASSERT_TRUE(chart.engine.undo_drawings());
  EXPECT_EQ(chart.drawing(c).style.width, 2.0);
  ASSERT_TRUE(chart.engine.redo_drawings());
  EXPECT_EQ(chart.drawing(c).style.width, 5.0);
  ASSERT_TRUE(chart.engine.undo_drawings());
  EXPECT_EQ(chart.drawing(c).style.width, 2.0);
}

TEST(DrawingCoordinates, RoundTripAndEmptyOrUnusableScales) {
  // This engine has no bars and no built frame, so both conversions return nothing and the base
  // value falls back to 0.
  ChartEngine empty(1000, 600, 1);
  EXPECT_FALSE(empty.anchor_to_screen(0, core::DrawingPriceScale::right, 1, 1));
  EXPECT_FALSE(empty.screen_to_anchor(0, core::DrawingPriceScale::right, 1, 1));
  EXPECT_EQ(empty.scale_base_value(0, core::DrawingPriceScale::right), 0.0);

  DrawingChart chart;
  const double spacing = chart.engine.time_scale.bar_spacing();
  EXPECT_EQ(chart.anchor(chart.at(0, 110).x, 300).logical, 0.0);
  // Half a bar spacing to the right reads as 0.5, so positions between bars are kept and not
  // rounded to a bar.
  EXPECT_EQ(chart.anchor(chart.at(0, 110).x + spacing / 2.0, 300).logical, 0.5);
  // A bar, a place between bars, one before the first bar and the last of the 40 bars.
  for (const double logical : {3.0, 17.25, -4.5, 39.0}) {
    const DrawingPoint back = chart.anchor(chart.at(logical, 120).x, chart.at(logical, 120).y);
    EXPECT_NEAR(back.logical, logical, 1e-6);
    EXPECT_NEAR(back.price, 120.0, 1e-9);
  }
  // The left scale has no series and so no range.
  EXPECT_FALSE(chart.engine.anchor_to_screen(0, core::DrawingPriceScale::left, 3, 100));
  EXPECT_FALSE(chart.engine.drawing_scale_context(0, core::DrawingPriceScale::left).valid);
  EXPECT_FALSE(chart.engine.drawing_scale_context(1, core::DrawingPriceScale::right).valid);
  // Two contexts taken with nothing changed in between compare equal; scrolling by a single bar is
  // enough to make them differ.
  const DrawingScaleContext context = chart.engine.drawing_scale_context(0, core::DrawingPriceScale::right);
  EXPECT_TRUE(same_context(context, chart.engine.drawing_scale_context(0, core::DrawingPriceScale::right)));
  chart.engine.time_scale.set_right_offset(chart.engine.time_scale.right_offset() + 1.0);
  EXPECT_FALSE(same_context(context, chart.engine.drawing_scale_context(0, core::DrawingPriceScale::right)));
}

// The constraint works on screen offsets from the fixed anchor, not on bars and prices, because
// angles and squares exist only in pixels.
TEST(DrawingCoordinates, ConstraintSnapsLinesToEighthTurnsAndRectanglesToSquares) {
  DrawingChart chart;
  const ScreenPoint origin = chart.at(10, 110);
  const DrawingPoint fixed = chart.anchor(origin.x, origin.y);
  struct Case {
    DrawingKind kind;
    // The pointer's offset from the fixed anchor in pixels, then the offset expected after the
    // constraint.
    double dx, dy;
    double ex, ey;
  };
  // An offset of (10, 6) lies at about 31 degrees and snaps to 45 with its length of 11.66 kept,
  // so each side is 11.66 / sqrt(2), about 8.25. The offset (10, 4) is at about 21.8 degrees, just
  // under the 22.5 halfway mark, and goes flat. The rectangle takes its longer side, 8, for both
  // and keeps the signs. The horizontal ray is left alone.
  const double r = std::hypot(10.0, 6.0) / std::sqrt(2.0);
  const Case cases[] = {
      {DrawingKind::trend_line, 10, 4, std::hypot(10.0, 4.0), 0},
      {DrawingKind::trend_line, 10, 6, r, r},
      {DrawingKind::rectangle, -3, 8, -8, 8},
      {DrawingKind::horizontal_ray, -3, 8, -3, 8},
  };
  for (const Case& c : cases) {
    const DrawingPoint candidate = chart.anchor(origin.x + c.dx, origin.y + c.dy);
    const auto out =
        chart.engine.constrain_anchor(0, core::DrawingPriceScale::right, c.kind, fixed, candidate);
    ASSERT_TRUE(out.has_value());
    const ScreenPoint p = chart.at(out->logical, out->price);
    EXPECT_NEAR(p.x - origin.x, c.ex, 1e-4);
    EXPECT_NEAR(p.y - origin.y, c.ey, 1e-4);
  }
}

TEST(DrawingCoordinates, BaseValueAsksTheFirstMatchingSeriesOnly) {
  DrawingChart chart;
  // Two visible series on the right scale: only the first counts, and once
  // it is hidden the next one.
  const SeriesId later = chart.engine.add_series(SeriesType::Line);
  testing::Bars other = testing::make_bars(40);
  for (double& close : other.close)
    close += 50.0;
  testing::set_bars(chart.engine, later, other);
  // The first bar opens at 100 and closes at 101; the second series has its closes raised by 50,
  // hence 151 once the first is hidden.
  EXPECT_EQ(chart.engine.scale_base_value(0, core::DrawingPriceScale::right), 101.0);
  testing::edit_options(chart.engine, 0, [](SeriesOptions& o) { o.visible = false; });
  EXPECT_EQ(chart.engine.scale_base_value(0, core::DrawingPriceScale::right), 151.0);
  EXPECT_EQ(chart.engine.scale_base_value(0, core::DrawingPriceScale::left), 0.0);
}

// Logical positions count from the first bar, so anchors must move when bars are added in front,
// or drawings would slip to other times.
TEST(DrawingModel, CommitCarriesAnchorsAndHistoryOverPrependedBars) {
  DrawingChart chart;
  const std::uint32_t id = chart.restore(DrawingKind::trend_line, {{3, 110}, {39.5, 120}});
  chart.restore(DrawingKind::horizontal_line, {{2.0, 105}});
  // The undo moves the horizontal line to the redo stack, to check that drawings held only in
  // history are shifted as well.
  chart.engine.undo_drawings();
  // Five earlier bars put in front of the forty.
  testing::set_bars(chart.engine, 0, testing::make_bars(45, 1200 - 5 * 60));
  // The new data starts 300 seconds earlier at 60 seconds a bar, so the bar that was index 0 is
  // now index 5, and 3 becomes 8, 39.5 becomes 44.5 and the undone 2 becomes 7.
  EXPECT_EQ(chart.drawing(id).points[0].logical, 8.0);
  EXPECT_EQ(chart.drawing(id).points[1].logical, 44.5);
  EXPECT_EQ(chart.engine.redo_stack().back().drawing.points[0].logical, 7.0);
  EXPECT_EQ(chart.engine.drawing_geometry_cache.entries.at(id).logical_min, 8.0);
}

TEST(DrawingModel, DrawingsFollowTheirPaneWhenAPaneIsRemoved) {
  DrawingChart chart;
  const SeriesId lower = chart.engine.add_series(SeriesType::Line);
  testing::set_bars(chart.engine, lower, testing::make_bars(40));
  // Asking for pane 2 leaves pane 1 in between without a series, which makes it removable below.
  ASSERT_TRUE(chart.engine.move_series_to_pane(lower, 2, 1.0));
  chart.build();
  const std::uint32_t in_one = chart.restore(DrawingKind::horizontal_line, points(1), std::nullopt, 1);
  const std::uint32_t in_two = chart.restore(DrawingKind::horizontal_line, points(1), std::nullopt, 2);
  // Pane 1 counts as empty although it holds a drawing. That drawing moves to pane 0, and the one
  // in pane 2 follows its pane down to index 1.
  chart.engine.remove_pane_if_empty(1);
  ASSERT_EQ(chart.engine.panes.size(), 2u);
  EXPECT_EQ(chart.drawing(in_one).pane_index, 0u);
  EXPECT_EQ(chart.drawing(in_two).pane_index, 1u);
  EXPECT_EQ(chart.engine.drawing_geometry_cache.pane_buckets.size(), 2u);
  EXPECT_EQ(chart.engine.drawing_geometry_cache.pane_buckets[1].size(), 1u);
}

}  // namespace
}  // namespace lumetracharts::engine
