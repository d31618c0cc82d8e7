/*
 * Checks the drawing commands of LumetraChartView, where the engine holds the drawings, the
 * selection and the text edit target, and the view holds the active tool, the locked ids and
 * view_revision. Drawings are put in directly through the engine, which leaves the revision at 0,
 * so a test can count the changes the view records. An id must leave locked_ids when its drawing
 * goes, whether by deletion, clearing or redo.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart_integration/chart_view.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::DrawingKind;
using lumetracharts::engine::DrawingPoint;
using lumetracharts::engine::SeriesType;

std::uint32_t add_drawing(LumetraChartView& view, DrawingKind kind, std::string_view style = "{}") {
  std::vector<DrawingPoint> points{{1.0, 10.0}};
  if (kind == DrawingKind::trend_line)
    points.push_back({4.0, 12.0});
  const auto [ok, id] = view.engine.restore_drawing(kind, 0, std::move(points), style);
  EXPECT_TRUE(ok);
  return id;
}

// A text drawing under edit, as placement leaves it.
std::uint32_t edit_new_text(LumetraChartView& view) {
  // The text starts out empty, so ending the edit before anything is typed removes the drawing.
  const std::uint32_t id = add_drawing(view, DrawingKind::text, R"({"text":""})");
  view.engine.set_text_edit_target(true, id);
  EXPECT_EQ(view.engine.text_edit_target(), std::optional<std::uint32_t>(id));
  return id;
}

TEST(ChartViewDrawingTools, EndingAnEmptyTextEditRemovesTheDrawingUndoably) {
  LumetraChartView view = LumetraChartView::make(true);
  const std::uint32_t kept = add_drawing(view, DrawingKind::trend_line);
  view.select_drawing_tool(8);
  const std::uint32_t text = edit_new_text(view);
  view.locked_ids.insert(text);
  view.engine.place_pointer(lumetracharts::engine::PointerPoint{20.0, 30.0});

  view.cancel_drawing_tool();
  EXPECT_EQ(view.active_tool, 0);
  EXPECT_EQ(view.cursor_style, CURSOR_CROSSHAIR);
  EXPECT_FALSE(view.engine.pointer().has_value());
  EXPECT_FALSE(view.engine.text_edit_target().has_value());
  EXPECT_EQ(view.engine.find_drawing(text), nullptr);
  EXPECT_NE(view.engine.find_drawing(kept), nullptr);
  EXPECT_FALSE(view.locked_ids.contains(text));
  // Resetting the tool, removing the text and dropping its lock make one revision step; the undo
  // that follows makes the second. Undo brings the drawing back but not its edit, so
  // finish_text_edit has nothing to end.
  EXPECT_EQ(view.view_revision, 1U);

  ASSERT_TRUE(view.undo_redo_drawings(true));
  EXPECT_NE(view.engine.find_drawing(text), nullptr);
  EXPECT_EQ(view.view_revision, 2U);
  EXPECT_FALSE(view.finish_text_edit());
}

TEST(ChartViewDrawingTools, ATextEditWithTextEndsKeepingTheDrawing) {
  LumetraChartView view = LumetraChartView::make(true);
  const std::uint32_t text = edit_new_text(view);
  // Quotes and a line break need escaping in a JSON style like the one that created the drawing,
  // so the test expects them back unchanged. Typing leaves the revision at 0; the finished edit
  // counts once.
  ASSERT_TRUE(view.set_edited_text("say \"hi\"\nnow"));
  EXPECT_EQ(view.engine.find_drawing(text)->style.text, "say \"hi\"\nnow");
  EXPECT_EQ(view.view_revision, 0U);
  // The byte 0xFF cannot occur in valid UTF-8, so the text is refused, and the edit stays open.
  EXPECT_FALSE(view.set_edited_text("\xFF"));
  ASSERT_TRUE(view.finish_text_edit());
  EXPECT_NE(view.engine.find_drawing(text), nullptr);
  EXPECT_EQ(view.view_revision, 1U);
  EXPECT_FALSE(view.set_edited_text("late"));
}

TEST(ChartViewDrawingTools, ClearingWhileEditingRemovesEverythingInOneStep) {
  LumetraChartView view = LumetraChartView::make(true);
  add_drawing(view, DrawingKind::trend_line);
  add_drawing(view, DrawingKind::horizontal_line);
  view.locked_ids.insert(1);
  view.select_drawing_tool(5);
  edit_new_text(view);
  // The empty text under edit goes with the two lines in a single step, so one undo restores all
  // three drawings. The active tool is kept, and a view with nothing to clear records no revision.
  view.clear_drawings();
  EXPECT_TRUE(view.engine.drawings.empty());
  EXPECT_TRUE(view.locked_ids.empty());
  EXPECT_EQ(view.active_tool, 5);
  EXPECT_EQ(view.view_revision, 1U);
  ASSERT_TRUE(view.undo_redo_drawings(true));
  EXPECT_EQ(view.engine.drawings.size(), 3U);

  LumetraChartView empty = LumetraChartView::make(true);
  empty.clear_drawings();
  EXPECT_EQ(empty.view_revision, 0U);
  EXPECT_FALSE(empty.undo_redo_drawings(true));
  EXPECT_FALSE(empty.undo_redo_drawings(false));
  EXPECT_EQ(empty.view_revision, 0U);
}

TEST(ChartViewDrawingTools, LocksFollowTheSelectionAndDropWithTheirDrawing) {
  LumetraChartView view = LumetraChartView::make(true);
  const std::uint32_t line = add_drawing(view, DrawingKind::trend_line);
  EXPECT_FALSE(view.set_selected_drawing_locked(true));
  view.engine.select_drawing(line);
  ASSERT_TRUE(view.set_selected_drawing_locked(true));
  // Setting a lock to the state it already has returns false and adds no revision.
  EXPECT_FALSE(view.set_selected_drawing_locked(true));
  EXPECT_EQ(view.view_revision, 1U);
  ASSERT_TRUE(view.set_selected_drawing_locked(false));
  EXPECT_FALSE(view.set_selected_drawing_locked(false));
  ASSERT_TRUE(view.set_selected_drawing_locked(true));

  ASSERT_TRUE(view.delete_selected_drawing());
  EXPECT_FALSE(view.locked_ids.contains(line));
  EXPECT_EQ(view.engine.find_drawing(line), nullptr);
  EXPECT_FALSE(view.delete_selected_drawing());
  // Undo brings the drawing back unlocked; redo removes it again.
  ASSERT_TRUE(view.undo_redo_drawings(true));
  EXPECT_NE(view.engine.find_drawing(line), nullptr);
  view.locked_ids.insert(line);
  ASSERT_TRUE(view.undo_redo_drawings(false));
  EXPECT_FALSE(view.locked_ids.contains(line));
}

TEST(ChartViewDrawingTools, OnlyToolZeroClearsTheDrawingMode) {
  LumetraChartView view = LumetraChartView::make(true);
  (void)view.engine.set_drawing_mode(1);
  view.select_drawing_tool(3);
  EXPECT_EQ(view.engine.drawing_mode(), 1);
  EXPECT_EQ(view.active_tool, 3);
  view.select_drawing_tool(0);
  EXPECT_EQ(view.engine.drawing_mode(), 0);
  EXPECT_EQ(view.active_tool, 0);
}

TEST(ChartViewDrawingTools, DeleteSelectionTakesTheDrawingThenASeries) {
  LumetraChartView view = LumetraChartView::make(true);
  const std::uint32_t line = add_drawing(view, DrawingKind::trend_line);
  view.engine.select_drawing(line);
  view.select_drawing_tool(1);
  ASSERT_TRUE(view.delete_selection());
  EXPECT_EQ(view.engine.find_drawing(line), nullptr);
  EXPECT_EQ(view.active_tool, 0);
  EXPECT_EQ(view.view_revision, 1U);

  EXPECT_FALSE(view.delete_selection());
  // Series 0 is refused even when highlighted, unlike the two series tried below.
  view.engine.highlight_series(0);
  EXPECT_FALSE(view.delete_selection());

  // The volume series is hidden rather than removed. Its flag and its visible option are switched
  // on first, and layout_dirty is cleared, so that each change made by the deletion shows. The
  // line series added later leaves the engine altogether.
  view.volume_overlay_shown = true;
  auto shown = view.engine.find_series(view.volume_series)->options;
  shown.visible = true;
  ASSERT_TRUE(view.engine.set_series_options(view.volume_series, std::move(shown)));
  view.engine.highlight_series(view.volume_series);
  view.layout_dirty = false;
  ASSERT_TRUE(view.delete_selection());
  EXPECT_FALSE(view.volume_overlay_shown);
  EXPECT_FALSE(view.engine.find_series(view.volume_series)->options.visible);
  EXPECT_FALSE(view.engine.series_highlight().has_value());
  EXPECT_TRUE(view.layout_dirty);

  const SeriesId other = view.engine.add_series(SeriesType::Line);
  view.engine.highlight_series(other);
  ASSERT_TRUE(view.delete_selection());
  EXPECT_EQ(view.engine.find_series(other), nullptr);
  // Deleting a series does not touch the revision, which is still 1 from the deleted trend line.
  EXPECT_EQ(view.view_revision, 1U);
}

}  // namespace
}  // namespace torvelane::chart_integration
