/*
 * Exercises three changes to a chart view built from generated bars: restoring drawings from JSON
 * text, replacing price alerts and switching the chart type. A restore takes the text and the
 * saved ids that were locked, fills the engine's drawing list and reports the elements it refused.
 * Two exports matter here: the engine's writes what the engine holds, while the view's also writes
 * back refused elements, or a whole refused text on a new chart. The brush test depends on order:
 * the chart type is applied first, then a range is selected, then the brush style is applied.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart_integration/chart_view.hpp"
#include "test_bars.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::DrawingKind;
using lumetracharts::engine::SeriesRecord;
using lumetracharts::engine::SeriesType;

LumetraChartView view_with_bars() {
  auto built = build_publication(testing::test_instrument(), false, testing::test_bar_definition(), 1,
                                 testing::test_bars(1, 40));
  EXPECT_TRUE(built);
  return LumetraChartView::make_with_publication(*built, true);
}

// Each element mixes both anchor forms, a [logical, price] pair and then an object, so a reader
// that knew just one of them would fail wherever this helper is used. The extra text is spliced in
// before the closing brace and must therefore begin with its own comma, as in ,"color":"#ff0000".
std::string line(std::uint64_t id, std::string_view extra = "") {
  return R"({"id":)" + std::to_string(id) +
         R"(,"kind":"trend_line","pane_index":0,"points":[[1.5,100.0],{"logical":2,"price":101.25}])" +
         std::string(extra) + "}";
}

// Flattens a result to a string, so that a failed comparison prints the actual reason instead of
// just "false".
std::string failure(const LumetraChartView::TextResult& result) {
  return result ? std::string("ok") : result.error();
}

// "ok", the text's failure, or the first refused element's reason.
std::string failure(const LumetraChartView::DrawingRestoreResult& result) {
  // The error has to be taken first: the list of refused elements exists only when the text as a
  // whole was accepted.
  if (!result)
    return result.error();
  return result->empty() ? std::string("ok") : std::string(result->front().reason);
}

TEST(RestoreDrawings, ReadsBothAnchorFormsAndCarriesLocksToTheNewIds) {
  LumetraChartView view = view_with_bars();
  // Locks name ids as they stand in the saved text. The engine may hand out other ids, so the
  // restore has to translate 7 into the id the first drawing received.
  const std::uint32_t locked[] = {7};
  // The space, newline and tab around the array must be accepted, while other trailing bytes are
  // refused by the next test.
  ASSERT_EQ(failure(view.restore_drawings(" \n[" + line(7, R"(,"color":"#ff0000")") + "," + line(9) + "]\t",
                                          locked)),
            "ok");
  ASSERT_EQ(view.engine.drawings.size(), 2U);
  const auto& first = view.engine.drawings[0];
  EXPECT_EQ(first.kind, DrawingKind::trend_line);
  ASSERT_EQ(first.points.size(), 2U);
  EXPECT_DOUBLE_EQ(first.points[0].logical, 1.5);
  EXPECT_DOUBLE_EQ(first.points[0].price, 100.0);
  // The object form gives the integer 2, which must read the same as a fractional logical position
  // would.
  EXPECT_DOUBLE_EQ(first.points[1].logical, 2.0);
  EXPECT_DOUBLE_EQ(first.points[1].price, 101.25);
  // Only saved id 7 was locked, so the drawing that came from id 9 must not appear here.
  EXPECT_EQ(view.locked_drawing_ids(), std::vector<std::uint32_t>{first.id});
  EXPECT_TRUE(view.layout_dirty);

  // What the engine exports restores to the same drawings.
  const std::string saved = view.engine.export_drawings_json();
  // The id is copied out before the second restore because first refers into engine.drawings,
  // which that restore replaces. The export carries the engine's current ids, so the lock now
  // names first.id instead of 7.
  const std::uint32_t relocked[] = {first.id};
  ASSERT_EQ(failure(view.restore_drawings(saved, relocked)), "ok");
  // The lengths are compared, not the texts, which leaves room for new ids with the same number of
  // digits.
  EXPECT_EQ(view.engine.export_drawings_json().size(), saved.size());
  EXPECT_EQ(view.locked_drawing_ids().size(), 1U);

  // An empty array is a valid state, not a failure: it replaces what was there, so both the
  // drawings and the locks go.
  ASSERT_EQ(failure(view.restore_drawings("[]", {})), "ok");
  EXPECT_TRUE(view.engine.drawings.empty());
  EXPECT_TRUE(view.locked_drawing_ids().empty());
}

TEST(RestoreDrawings, ABadTextLeavesTheChartUntouched) {
  // The 200 brackets are balanced, so the text is valid JSON and its depth is the one thing left
  // to refuse.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  std::string too_many = "[";
  // Ids 0 to 10000 make 10001 elements, one more than TenThousandAreAccepted restores. Each
  // element is valid by itself, so the refusal must come from the count.
  for (int i = 0; i < 10001; ++i)
    too_many += (i == 0 ? "" : ",") + line(static_cast<std::uint64_t>(i));
  too_many += "]";
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", "persisted drawing state is malformed"},
      {"an object", "{}", "persisted drawing state is malformed"},
      {"trailing bytes", "[] x", "persisted drawing state is malformed"},
      {"syntax", "[{]", "persisted drawing state is malformed"},
      {"nested too deep", deep, "persisted drawing state is malformed"},
      {"10001 elements", too_many, "persisted drawing count exceeds the chart bound"},
  };
  LumetraChartView view = view_with_bars();
  const std::uint32_t locked[] = {3};
  // One locked drawing gives the failed restores something to damage; on an empty chart the
  // comparisons below would prove little.
  ASSERT_EQ(failure(view.restore_drawings("[" + line(3) + "]", locked)), "ok");
  const std::string before = view.engine.export_drawings_json();
  const std::vector<std::uint32_t> locks = view.locked_drawing_ids();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lock list passed here is empty, so a restore that replaced the locks before it had
    // checked the text would show up in the lock comparison.
    EXPECT_EQ(failure(view.restore_drawings(c.text, {})), c.expected);
    EXPECT_EQ(view.engine.export_drawings_json(), before);
    EXPECT_EQ(view.locked_drawing_ids(), locks);
    // A new chart has nothing else to save: the text goes back as stored.
    LumetraChartView fresh = view_with_bars();
    (void)fresh.restore_drawings(c.text, {});
    // The comparison is byte for byte and includes the empty text, which must not come back as
    // "[]".
    EXPECT_EQ(fresh.export_drawings_json(), c.text);
  }
}

// One element the reader refuses costs that element only: the others are
// drawn, and what the chart saves holds the refused one as it was stored,
// so the next start refuses it again and loses nothing.
TEST(RestoreDrawings, ARefusedElementIsSkippedAndSavedBackAsStored) {
  struct Case {
    const char* name;
    std::string element;
    const char* reason;
  };
  // Each row is wrong in the field its reason names, with the fields before it valid. 4294967296
  // is 2^32, one above the largest 32-bit id. The 1.0 rows show that a number written with a
  // fraction is refused even when its value is whole. The last row is well formed and fails only
  // because the chart has no pane 5.
  const std::vector<Case> cases = {
      {"not an object", "1", "persisted drawing id is invalid"},
      {"id too large", line(4294967296), "persisted drawing id is invalid"},
      {"negative id", R"({"id":-1,"kind":"trend_line","pane_index":0,"points":[]})",
       "persisted drawing id is invalid"},
      {"fractional id", R"({"id":1.0,"kind":"trend_line","pane_index":0,"points":[]})",
       "persisted drawing id is invalid"},
      {"unknown kind", R"({"id":1,"kind":"circle","pane_index":0,"points":[]})",
       "persisted drawing kind is invalid"},
      {"pane of 1.0", R"({"id":1, "kind":"trend_line","pane_index":1.0,"points":[]})",
       "persisted drawing pane is invalid"},
      {"pane of -1", R"({"id":1,"kind":"trend_line","pane_index":-1,"points":[]})",
       "persisted drawing pane is invalid"},
      {"no points", R"({"id":1,"kind":"trend_line","pane_index":0})",
       "persisted drawing anchors are missing"},
      {"null points", R"({"id":1,"kind":"trend_line","pane_index":0,"points":null})",
       "persisted drawing anchors are invalid"},
      {"three numbers", R"({"id":1,"kind":"trend_line","pane_index":0,"points":[[1,2,3]]})",
       "persisted drawing anchors are invalid"},
      {"price missing", R"({"id":1,"kind":"trend_line","pane_index":0,"points":[{"logical":1}]})",
       "persisted drawing anchors are invalid"},
      {"a pane the chart lacks", R"({"id":8,"kind":"trend_line","pane_index":5,"points":[[1,2],[3,4]]})",
       "persisted drawing could not be restored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumetraChartView view = view_with_bars();
    // Both neighbours are locked, so a count of two shows that the refused element between them
    // did not cost either one its lock.
    const std::uint32_t locked[] = {7, 9};
    const auto restored =
        view.restore_drawings("[" + line(7) + ", " + c.element + " ," + line(9) + "]", locked);
    ASSERT_TRUE(restored);
    // The number is the zero-based position in the array that was read: the bad element stands
    // between 7 and 9, so it is 1.
    EXPECT_EQ(*restored, (std::vector<RefusedDrawing>{{1, c.reason}}));
    ASSERT_EQ(view.engine.drawings.size(), 2U);
    EXPECT_EQ(view.locked_drawing_ids().size(), 2U);

    const std::string saved = view.export_drawings_json();
    // The search is for the exact source text, down to the space after the comma in the "pane of
    // 1.0" row, so an element that had been parsed and written anew would not match.
    EXPECT_NE(saved.find(c.element), std::string::npos) << saved;
    LumetraChartView next = view_with_bars();
    const auto again = next.restore_drawings(saved, view.locked_drawing_ids());
    ASSERT_TRUE(again);
    // Saving writes the accepted drawings first and the refused element after them. The order 7,
    // bad, 9 becomes 7, 9, bad, and the position moves from 1 to 2.
    EXPECT_EQ(*again, (std::vector<RefusedDrawing>{{2, c.reason}}));
    EXPECT_EQ(next.engine.drawings.size(), 2U);
    // From here on the text is stable: restoring and saving it again gives the same bytes, so
    // repeated starts do not alter it.
    EXPECT_EQ(next.export_drawings_json(), saved);

    // The refused element stays saved beside the drawings the user adds or removes.
    next.engine.clear_drawings();
    // With the drawings gone only the refused element is left, without the blanks that surrounded
    // it in the first text.
    EXPECT_EQ(next.export_drawings_json(), "[" + c.element + "]");
  }
}

// The bound is inclusive. Ids run from 0 to 9999, so this also covers 0 as a valid saved id.
TEST(RestoreDrawings, TenThousandAreAccepted) {
  std::string text = "[";
  for (int i = 0; i < 10000; ++i)
    text += (i == 0 ? "" : ",") + line(static_cast<std::uint64_t>(i));
  text += "]";
  LumetraChartView view = view_with_bars();
  EXPECT_EQ(failure(view.restore_drawings(text, {})), "ok");
  EXPECT_EQ(view.engine.drawings.size(), 10000U);
}

TEST(PriceAlerts, ARefusedListKeepsThePreviousAlerts) {
  LumetraChartView view = view_with_bars();
  ChartPriceAlert alert;
  alert.id = "a";
  alert.price = 10.5;
  ASSERT_EQ(failure(view.replace_price_alerts({alert})), "ok");
  // A planted cache entry serves as a marker: if the refused call below dropped the cached frame,
  // the count would no longer be 1.
  view.frame_cache.panes.resize(1);
  // The twin shares the id "a" and differs in price alone, so the repeated id is what makes the
  // list unacceptable. The first entry is valid, yet it must not be applied on its own.
  ChartPriceAlert twin = alert;
  twin.price = 11.0;
  const std::string refused = failure(view.replace_price_alerts({alert, twin}));
  EXPECT_NE(refused, "ok");
  EXPECT_FALSE(refused.empty());
  ASSERT_EQ(view.engine.price_alerts.size(), 1U);
  EXPECT_DOUBLE_EQ(view.engine.price_alerts[0].price, 10.5);
  EXPECT_EQ(view.frame_cache.panes.size(), 1U);
}

// The primary series has id 0. The reference points into the engine, so the tests fetch it anew
// after each change of type.
const SeriesRecord& primary(const LumetraChartView& view) {
  return *view.engine.find_series(0);
}

TEST(ChartTypes, EachTypeInstallsItsSeriesKind) {
  struct Case {
    ChartType type;
    SeriesType kind;
    bool band;
  };
  const std::vector<Case> cases = {
      {ChartType::Candles, SeriesType::Candlestick, false},
      {ChartType::Bars, SeriesType::Bar, false},
      {ChartType::Line, SeriesType::Line, false},
      {ChartType::Area, SeriesType::Area, false},
      {ChartType::Baseline, SeriesType::Baseline, false},
      {ChartType::BrushableArea, SeriesType::Area, true},
  };
  // One view goes through the rows in turn, so each row also tests the switch away from the type
  // before it. The brushable type comes last and shares the Area series kind; only the band tells
  // the two apart.
  LumetraChartView view = view_with_bars();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    view.chart_type = static_cast<std::uint8_t>(c.type);
    // The cached pane and the cleared flag are set up to be wrong, so the checks below pass only
    // if applying the type drops the frame and asks for a new layout.
    view.frame_cache.panes.resize(1);
    view.layout_dirty = false;
    view.apply_chart_type();
    EXPECT_EQ(primary(view).series_type, c.kind);
    EXPECT_EQ(view.brush_band.has_value(), c.band);
    EXPECT_EQ(primary(view).primitives.size(), c.band ? 1U : 0U);
    EXPECT_EQ(view.engine.data.series_view_or_empty(0).time_index().row_count(), 40U);
    EXPECT_TRUE(view.frame_cache.panes.empty());
    EXPECT_TRUE(view.layout_dirty);
  }
}

TEST(ChartTypes, TheBrushBandComesAndGoesWithItsStyle) {
  // Closes fall from bar to bar.
  std::vector<ReplayBar> bars = testing::test_bars(1, 10);
  // With the four prices equal and tied to the sequence number, each bar closes one below the bar
  // before: sequence 1 gives 1999, sequence 2 gives 1998.
  for (ReplayBar& bar : bars)
    bar.bar.open = bar.bar.high = bar.bar.low = bar.bar.close =
        2000 - static_cast<std::int64_t>(bar.bar.source_sequence);
  auto built = build_publication(testing::test_instrument(), false, testing::test_bar_definition(), 1, bars);
  ASSERT_TRUE(built);
  LumetraChartView view = LumetraChartView::make_with_publication(*built, true);
  // chart_type holds the plain number of a type. Of the numbers used in this test, 5 brings the
  // band and 2 and 3 do not.
  view.chart_type = 5;
  view.apply_chart_type();
  ASSERT_TRUE(view.brush_band && view.remembered_line_width);
  const double width = *view.remembered_line_width;
  ASSERT_TRUE(primary(view).highlight_ranges.has_value());
  // Colours are packed as 0xRRGGBBAA. The three share one blue and differ in the last byte, the
  // opacity: FF for the line, 66 at the top of the fill and 00 at its bottom.
  EXPECT_EQ(primary(view).highlight_ranges->style.line_color, 0x2862FFFFU);
  EXPECT_EQ(primary(view).highlight_ranges->style.top_color, 0x2862FF66U);
  EXPECT_EQ(primary(view).highlight_ranges->style.bottom_color, 0x2862FF00U);
  EXPECT_TRUE(primary(view).highlight_ranges->ranges.empty());

  struct Case {
    const char* name;
    std::uint64_t from, to;
    std::uint32_t hue;
  };
  const auto& times = view.engine.data.series_view_or_empty(0).time_index();
  // No frame is laid out in this test, so the time scale is given its width by hand before bar
  // positions are asked for.
  view.engine.time_scale.set_width(view.engine.plot_width);
  const auto x_of = [&](std::uint64_t row) {
    return view.engine.time_scale.index_to_x(static_cast<std::int64_t>(times.logical_of(row)));
  };
  // The colour follows the closes in time order, not in drag order: dragging from row 6 back to
  // row 2 still counts as a fall. Rows 4 and 4 have the same close, and no change takes the rising
  // colour. The hues end in 00 so that an opacity can be added with a bitwise or.
  for (const Case& c : {Case{"fell", 1, 3, 0xEF535000U}, Case{"fell, given backwards", 6, 2, 0xEF535000U},
                        Case{"level counts as rising", 4, 4, 0x04998100U}}) {
    SCOPED_TRACE(c.name);
    // Selected as the pointer selects: pressed on one bar, dragged to the
    // other, released.
    ASSERT_TRUE(view.engine.press_range_brushes(x_of(c.from), 1));
    (void)view.engine.hover_range_brushes(x_of(c.to));
    ASSERT_TRUE(view.engine.release_range_brushes());
    view.apply_brush_style();
    const auto& ranges = primary(view).highlight_ranges;
    ASSERT_TRUE(ranges.has_value());
    // Once a range is selected the rest of the series fades, the line from FF to 33 and the top
    // from 66 to 0D, while the range below keeps the full FF and 66.
    EXPECT_EQ(ranges->style.line_color, 0x2862FF33U);
    EXPECT_EQ(ranges->style.top_color, 0x2862FF0DU);
    EXPECT_EQ(ranges->style.bottom_color, 0x2862FF00U);
    ASSERT_EQ(ranges->ranges.size(), 1U);
    EXPECT_EQ(ranges->ranges[0].line_color, c.hue | 0xFFU);
    EXPECT_EQ(ranges->ranges[0].top_color, c.hue | 0x66U);
    EXPECT_EQ(ranges->ranges[0].bottom_color, c.hue);
    EXPECT_DOUBLE_EQ(ranges->ranges[0].line_width, width);
  }

  // Leaving the brushable type must drop everything it put on the view and the series, or the next
  // type would be drawn with a leftover selection.
  view.chart_type = 2;
  view.apply_chart_type();
  EXPECT_FALSE(view.brush_band.has_value());
  EXPECT_FALSE(view.remembered_line_width.has_value());
  EXPECT_TRUE(primary(view).primitives.empty());
  EXPECT_FALSE(primary(view).highlight_ranges.has_value());
  view.chart_type = 3;
  view.apply_chart_type();
  EXPECT_FALSE(primary(view).highlight_ranges.has_value());
  view.chart_type = 5;
  view.apply_chart_type();
  EXPECT_TRUE(view.brush_band.has_value());
  // The second entry remembers the same width as the first, so going in and out of the style does
  // not make it drift.
  EXPECT_EQ(view.remembered_line_width, width);
}

}  // namespace
}  // namespace torvelane::chart_integration
