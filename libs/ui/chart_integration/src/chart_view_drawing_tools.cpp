// The drawing toolbar's commands. Each first brings every interaction in
// progress to an end (text edit, edit gesture, placement, brush stroke), so
// that no command leaves half a gesture behind in the engine.
#include <algorithm>
#include <vector>

#include "chart_integration/chart_view.hpp"
#include "foundation/json/write.hpp"

namespace torvelane::chart_integration {

using lumetracharts::engine::DrawingUndoEntry;
using lumetracharts::engine::SeriesRecord;

// Leaves an open text edit alone, which lets clear_drawings close that edit in its own way before
// calling this.
void LumetraChartView::drop_drawing_gestures() {
  engine.end_drawing_edit();
  engine.cancel_placement();
  engine.cancel_brush();
  pending_brush_sample.reset();
}

// The text edit ends first, since that may still select and delete a drawing; the gestures are
// dropped after it.
void LumetraChartView::settle_interactions() {
  (void)finish_text_edit();
  drop_drawing_gestures();
}

// Returns true whenever an edit was open, whether or not the drawing was kept.
bool LumetraChartView::finish_text_edit() {
  if (!engine.text_edit_target())
    return false;
  // Copied before the edit target is switched off, because the steps below still need the id.
  const std::uint32_t id = *engine.text_edit_target();
  engine.set_text_edit_target(false, id);
  // A text drawing left without text goes away, as one undoable step.
  if (const auto* drawing = engine.find_drawing(id); drawing != nullptr && drawing->style.text.empty()) {
    engine.select_drawing(id);
    if (auto removed = engine.delete_drawing(id)) {
      DrawingUndoEntry entry;
      entry.type = DrawingUndoEntry::Type::removed;
      // The former position goes into the undo entry along with the drawing itself, so the entry
      // records where it stood.
      entry.position = removed->second;
      entry.drawing = std::move(removed->first);
      engine.push_drawing_undo(std::move(entry));
      engine.invalidate_drawings();
    }
    locked_ids.erase(id);
  }
  invalidate_frame();
  saturating_increment(view_revision);
  return true;
}

void LumetraChartView::cancel_drawing_tool() {
  // Negative coordinates put the pointer outside the chart.
  set_pointer(-1.0, -1.0);
  settle_interactions();
  active_tool = 0;
  cursor_style = CURSOR_CROSSHAIR;
  invalidate_frame();
}

// Choosing a tool ends the current work first, so a half-placed drawing does not carry over to the
// new tool. Only tool 0 changes the engine's drawing mode here; another tool is just recorded in
// active_tool.
void LumetraChartView::select_drawing_tool(std::uint8_t tool) {
  set_pointer(-1.0, -1.0);
  settle_interactions();
  active_tool = tool;
  if (tool == 0)
    engine.set_drawing_mode(0);
  cursor_style = CURSOR_CROSSHAIR;
  invalidate_frame();
}

void LumetraChartView::clear_drawings() {
  // Counted before the clearing, so that the revision rises only if there was something to clear.
  const std::size_t before = engine.drawings.size();
  // Everything goes in one step, so an empty text drawing is not removed on
  // its own first.
  if (engine.text_edit_target())
    engine.set_text_edit_target(false, *engine.text_edit_target());
  drop_drawing_gestures();
  engine.clear_drawings();
  locked_ids.clear();
  invalidate_frame();
  if (before > 0)
    saturating_increment(view_revision);
}

// Open interactions are settled even when there turns out to be nothing to undo or redo, in which
// case it returns false.
bool LumetraChartView::undo_redo_drawings(bool undo) {
  settle_interactions();
  if (!(undo ? engine.undo_drawings() : engine.redo_drawings()))
    return false;
  // Undo and redo can both take drawings away, so locks whose drawing no longer exists are
  // dropped.
  std::erase_if(locked_ids, [this](std::uint32_t id) { return engine.find_drawing(id) == nullptr; });
  invalidate_frame();
  saturating_increment(view_revision);
  return true;
}

bool LumetraChartView::set_selected_drawing_locked(bool locked) {
  if (!engine.selected_drawing())
    return false;
  const std::uint32_t id = *engine.selected_drawing();
  // insert and erase report whether the set changed, so locking a drawing that is already locked
  // returns false and leaves the revision alone.
  const bool changed = locked ? locked_ids.insert(id).second : locked_ids.erase(id) > 0;
  if (!changed)
    return false;
  // Ends an edit in progress, so that a drag does not run on across the change of lock.
  engine.end_drawing_edit();
  invalidate_frame();
  saturating_increment(view_revision);
  return true;
}

// Deletes as one undoable step. The id is read before the deletion because the lock must be
// released by id afterwards.
bool LumetraChartView::delete_selected_drawing() {
  if (!engine.selected_drawing())
    return false;
  const std::uint32_t id = *engine.selected_drawing();
  engine.invalidate_drawings();
  auto removed = engine.delete_drawing(id);
  if (!removed)
    return false;
  DrawingUndoEntry entry;
  entry.type = DrawingUndoEntry::Type::removed;
  entry.position = removed->second;
  entry.drawing = std::move(removed->first);
  engine.push_drawing_undo(std::move(entry));
  locked_ids.erase(id);
  invalidate_frame();
  saturating_increment(view_revision);
  return true;
}

// Replaces the text of the drawing being edited. Invalid UTF-8 is refused before it reaches the
// patch, and quoting escapes the text so that a quote mark in it cannot break the JSON. The
// revision is not raised here but in finish_text_edit, once per edit.
bool LumetraChartView::set_edited_text(std::string_view text) {
  if (!engine.text_edit_target() || !foundation::json::is_valid_utf8(text))
    return false;
  std::string patch = "{\"text\":";
  foundation::json::append_quoted(patch, text);
  patch.push_back('}');
  if (!engine.restyle_drawing(*engine.text_edit_target(), patch))
    return false;
  invalidate_frame();
  return true;
}

// A selected drawing goes first, and the highlighted series is considered only if no drawing was
// deleted. Series 0 holds the market's own bars and is refused.
bool LumetraChartView::delete_selection() {
  if (engine.selected_drawing() && delete_selected_drawing()) {
    settle_interactions();
    active_tool = 0;
    cursor_style = CURSOR_CROSSHAIR;
    invalidate_frame();
    return true;
  }
  if (!engine.series_highlight() || engine.series_highlight()->series == 0)
    return false;
  const SeriesId selected = engine.series_highlight()->series;
  // The volume series is hidden instead of removed, so volume_series stays a valid id and the
  // overlay can be shown again. The highlight is cleared by hand on this path.
  if (selected == volume_series) {
    (void)show_series(volume_series, false);
    volume_overlay_shown = false;
    engine.highlight_series(std::nullopt);
    engine.bump_revision();
  } else if (engine.remove_series(selected).empty()) {
    return false;
  }
  invalidate_frame();
  layout_dirty = true;
  return true;
}

}  // namespace torvelane::chart_integration
