/*
 * Keeps the stored drawings, the geometry cache built from them and the undo and redo stacks in
 * step. User edits change the list, update the cache and push an undo entry; undo and redo apply
 * such an entry in one direction and move it to the other stack. delete_drawing and
 * insert_drawing_at push nothing themselves, because undo and redo are carried out through them.
 * When the axis or the panes change, the anchors and pane numbers inside open gestures and both
 * stacks are rewritten as well, so that a later undo fits the new layout.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "drawing_support.hpp"
#include "lumetracharts_core/drawing_patch.hpp"

#include "foundation/json/write.hpp"

namespace lumetracharts::engine {

namespace json = torvelane::foundation::json;

namespace {

// The position in this table is the numeric value of the DrawingKind, and both name functions
// convert by index, so the order must follow the enum. Exported JSON carries these names.
constexpr std::array<std::string_view, 8> kKindNames = {
    "trend_line", "horizontal_line", "horizontal_ray", "vertical_line", "rectangle", "text", "brush", "path"};

constexpr std::uint32_t kLastId = std::numeric_limits<std::uint32_t>::max();

// For brush and path two anchors are the minimum; other kinds need their exact number, so a text
// with 2 anchors is refused.
bool anchor_count_fits(DrawingKind kind, std::uint64_t count) {
  if (kind == DrawingKind::brush || kind == DrawingKind::path)
    return count >= 2;
  return count == drawing_anchor_count(kind);
}

// Writes the style members into the object the caller has already opened, so that they stand
// beside "id" and "points" instead of in an object of their own.
void write_style(json::Writer& writer, const core::DrawingStyle& style) {
  const json::Value object = core::drawing_style_object(style);
  for (const auto& member : *object.if_object()) {
    writer.key(member.key());
    writer.value(member.value());
  }
}

}  // namespace

// A value outside the table falls back to the first name, "trend_line".
std::string_view drawing_kind_name(DrawingKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : kKindNames[0];
}

std::optional<DrawingKind> drawing_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name)
      return static_cast<DrawingKind>(i);
  }
  return std::nullopt;
}

// For brush and path the 2 is a lower limit, not a fixed count, so code that treats the result as
// exact has to handle those kinds first, as anchor_count_fits does.
std::uint64_t drawing_anchor_count(DrawingKind kind) {
  switch (kind) {
    case DrawingKind::trend_line:
    case DrawingKind::rectangle:
    case DrawingKind::brush:
    case DrawingKind::path:
      return 2;
    case DrawingKind::horizontal_line:
    case DrawingKind::horizontal_ray:
    case DrawingKind::vertical_line:
    case DrawingKind::text:
      return 1;
  }
  return 2;
}

Drawing make_drawing(DrawingKind kind) {
  Drawing drawing;
  drawing.kind = kind;
  drawing.style = core::default_drawing_style(kind);
  return drawing;
}

// The pointer leads into the drawings vector and goes stale as soon as a drawing is added or
// removed.
const Drawing* ChartEngine::find_drawing(std::uint32_t id) const {
  for (const Drawing& drawing : drawings) {
    if (drawing.id == id)
      return &drawing;
  }
  return nullptr;
}

std::optional<std::uint64_t> ChartEngine::drawing_position(std::uint32_t id) const {
  for (std::uint64_t i = 0; i < drawings.size(); ++i) {
    if (drawings[i].id == id)
      return i;
  }
  return std::nullopt;
}

// Adds a drawing from saved data under a fresh id and returns success with that id, or false and
// 0. Unlike store_new_drawing it leaves the selection alone.
std::pair<bool, std::uint32_t> ChartEngine::restore_drawing(DrawingKind kind, std::uint64_t pane_index,
                                                            std::vector<DrawingPoint> points,
                                                            std::optional<std::string_view> style) {
  invalidate_drawings();
  // Everything is checked before the id is taken, so a refused entry uses up no id and changes no
  // list.
  if (pane_index >= panes.size() || points.size() > MAX_DRAWING_ANCHORS ||
      static_cast<std::size_t>(kind) >= kKindNames.size() || !anchor_count_fits(kind, points.size()) ||
      !drawing_detail::all_finite(points) || next_drawing_id == kLastId)
    return {false, 0};
  Drawing drawing = make_drawing(kind);
  drawing.id = next_drawing_id++;
  drawing.pane_index = pane_index;
  drawing.points = std::move(points);
  if (style) {
    // A style that does not read leaves the default: the anchors are what
    // a damaged workspace entry must not lose.
    if (auto patch = core::parse_drawing_patch(*style))
      core::apply_drawing_patch(drawing.style, std::move(*patch));
  }
  const std::uint64_t position = drawings.size();
  // Appends a copy, because the local drawing is moved into the undo entry below.
  drawings.push_back(drawing);
  {
    CacheBorrow borrow(*this);
    drawing_geometry_cache.refresh(drawings.back(), position, panes.size());
  }
  push_drawing_undo(DrawingUndoEntry{DrawingUndoEntry::Type::added, position, std::move(drawing), {}, {}});
  return {true, drawings.back().id};
}

std::string ChartEngine::export_drawings_json() const {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  for (const Drawing& drawing : drawings) {
    writer.begin_object();
    writer.key("id");
    writer.unsigned_integer(drawing.id);
    writer.key("kind");
    writer.string(drawing_kind_name(drawing.kind));
    writer.key("pane_index");
    writer.unsigned_integer(drawing.pane_index);
    writer.key("points");
    writer.begin_array();
    for (const DrawingPoint& point : drawing.points) {
      writer.begin_object();
      writer.key("logical");
      writer.floating(point.logical);
      writer.key("price");
      writer.floating(point.price);
      writer.end_object();
    }
    writer.end_array();
    write_style(writer, drawing.style);
    writer.end_object();
  }
  writer.end_array();
  // If the writer reports a failure, the result is an empty string and not a partly written array.
  if (!writer.status())
    return {};
  return out;
}

// None means that the id is unknown; an empty string means that the style could not be written.
std::optional<std::string> ChartEngine::drawing_style_json(std::uint32_t id) const {
  const Drawing* drawing = find_drawing(id);
  if (drawing == nullptr)
    return std::nullopt;
  std::string out;
  if (!json::write_compact(core::drawing_style_object(drawing->style), out))
    return std::string();
  return out;
}

// Returns true whenever the patch reads and the drawing exists, even if no style value changes.
bool ChartEngine::restyle_drawing(std::uint32_t id, std::string_view patch_text) {
  invalidate_drawings();
  auto patch = core::parse_drawing_patch(patch_text);
  if (!patch)
    return false;
  const auto position = drawing_position(id);
  if (!position)
    return false;
  Drawing& drawing = drawings[*position];
  Drawing before = drawing;
  core::apply_drawing_patch(drawing.style, std::move(*patch));
  Drawing after = drawing;
  update_drawing_bounds(id);
  // A patch without effect pushes no entry, since a push would clear the redo stack for nothing.
  // The position is left at 0 because a modified entry finds its drawing by id.
  if (!(before == after))
    push_drawing_undo(
        DrawingUndoEntry{DrawingUndoEntry::Type::modified, 0, std::move(after), std::move(before), {}});
  return true;
}

// Hands back the drawing with its old position, which is what an undo entry needs to put it back
// in place. It must not push that entry itself: apply_drawing_undo calls it, and a push would
// empty the redo stack in the middle of an undo or redo.
std::optional<std::pair<Drawing, std::uint64_t>> ChartEngine::delete_drawing(std::uint32_t id) {
  const auto position = drawing_position(id);
  if (!position)
    return std::nullopt;
  Drawing removed = std::move(drawings[*position]);
  drawings.erase(drawings.begin() + static_cast<std::ptrdiff_t>(*position));
  {
    CacheBorrow borrow(*this);
    DrawingGeometryCache& cache = drawing_geometry_cache;
    // A cached entry tells which pane the id is filed under; without one the drawing's own pane
    // index is used.
    if (const auto entry = cache.entries.find(id); entry != cache.entries.end()) {
      cache.bucket_remove(entry->second.pane_index, id);
      cache.entries.erase(entry);
    } else {
      cache.bucket_remove(removed.pane_index, id);
    }
    ++cache.invalidations;
    // Erasing shifts the drawings behind the gap: of positions 0, 1 and 2, removing 1 turns 2 into
    // 1. The positions are therefore entered anew.
    cache.positions.clear();
    for (std::uint64_t i = 0; i < drawings.size(); ++i)
      cache.insert(drawings[i].id, i);
  }
  // The selection, the edit gesture and the text target refer to drawings by id and are dropped
  // here, or they would name a drawing that no longer exists.
  if (selected_drawing_ == id)
    selected_drawing_.reset();
  if (edit_gesture_ && edit_gesture_->drawing_id == id)
    edit_gesture_.reset();
  if (text_edit_target_ == id)
    text_edit_target_.reset();
  return std::pair<Drawing, std::uint64_t>{std::move(removed), *position};
}

// A position past the end is pulled back to the end, so 7 in a list of 4 inserts at 4. The id is
// read first because the drawing is then moved away.
void ChartEngine::insert_drawing_at(Drawing drawing, std::uint64_t position) {
  const std::uint64_t at = std::min<std::uint64_t>(position, drawings.size());
  const std::uint32_t id = drawing.id;
  drawings.insert(drawings.begin() + static_cast<std::ptrdiff_t>(at), std::move(drawing));
  rebuild_drawing_cache();
  selected_drawing_ = id;
}

void ChartEngine::rebuild_drawing_cache() {
  CacheBorrow borrow(*this);
  drawing_geometry_cache.rebuild(drawings, panes.size());
}

void ChartEngine::end_drawing_references(bool clear_selection) {
  if (clear_selection)
    selected_drawing_.reset();
  edit_gesture_.reset();
  text_edit_target_.reset();
}

void ChartEngine::clear_drawings() {
  invalidate_drawings();
  if (drawings.empty())
    return;
  std::vector<Drawing> taken = std::move(drawings);
  drawings.clear();
  {
    CacheBorrow borrow(*this);
    drawing_geometry_cache.clear();
  }
  end_drawing_references(true);
  // The whole former list moves into one entry, so a single undo brings every drawing back.
  push_drawing_undo(DrawingUndoEntry{DrawingUndoEntry::Type::cleared, 0, {}, {}, std::move(taken)});
}

// Makes room before appending: a stack of exactly MAX_DRAWING_UNDO entries loses 0 + 1 = 1, the
// oldest. A new edit also empties the redo stack, whose entries assume the state before that edit.
void ChartEngine::push_drawing_undo(DrawingUndoEntry entry) {
  if (undo_stack_.size() >= MAX_DRAWING_UNDO)
    undo_stack_.erase(
        undo_stack_.begin(),
        undo_stack_.begin() + static_cast<std::ptrdiff_t>(undo_stack_.size() - MAX_DRAWING_UNDO + 1));
  undo_stack_.push_back(std::move(entry));
  redo_stack_.clear();
}

// A null pointer stands for the empty list. The saved list is copied, so the undo entry keeps it
// for the next undo.
void ChartEngine::replace_all_drawings(const std::vector<Drawing>* saved) {
  drawings = saved ? *saved : std::vector<Drawing>{};
  {
    CacheBorrow borrow(*this);
    drawing_geometry_cache.refresh_all(drawings, panes.size());
  }
  end_drawing_references(true);
}

void ChartEngine::apply_drawing_undo(const DrawingUndoEntry& entry, bool backwards) {
  using Type = DrawingUndoEntry::Type;
  switch (entry.type) {
    case Type::added:
    case Type::removed:
      // Undoing a removal and redoing an addition both insert; undoing an addition compares false
      // with true and so deletes, as does redoing a removal.
      if ((entry.type == Type::removed) == backwards)
        insert_drawing_at(entry.drawing, entry.position);
      else
        delete_drawing(entry.drawing.id);
      break;
    case Type::modified: {
      const Drawing& state = backwards ? entry.before : entry.drawing;
      // If the drawing is not in the list, the entry has no effect.
      if (const auto position = drawing_position(state.id)) {
        drawings[*position] = state;
        update_drawing_bounds(state.id);
      }
      break;
    }
    case Type::cleared:
      replace_all_drawings(backwards ? &entry.drawings : nullptr);
      break;
  }
}

bool ChartEngine::undo_drawings() {
  if (undo_stack_.empty())
    return false;
  DrawingUndoEntry entry = std::move(undo_stack_.back());
  undo_stack_.pop_back();
  invalidate_drawings();
  // Half-finished placements and strokes are dropped before the list changes under them.
  discard_drawing_gestures();
  apply_drawing_undo(entry, true);
  redo_stack_.push_back(std::move(entry));
  return true;
}

bool ChartEngine::redo_drawings() {
  if (redo_stack_.empty())
    return false;
  DrawingUndoEntry entry = std::move(redo_stack_.back());
  redo_stack_.pop_back();
  invalidate_drawings();
  discard_drawing_gestures();
  apply_drawing_undo(entry, false);
  // Pushed directly, because push_drawing_undo would clear the redo entries that are still
  // waiting.
  undo_stack_.push_back(std::move(entry));
  return true;
}

void ChartEngine::discard_drawing_gestures() {
  placement.reset();
  placement_preview.reset();
  brush_stroke_.reset();
  brush_samples.clear();
}

// Moves every anchor to its new logical index after the axis has changed, and refreshes the cache
// only if a stored drawing really moved.
void ChartEngine::remap_drawings(const core::AxisMoveMap& moves) {
  bool stored_changed = false;
  bool gesture_changed = false;
  const auto remap = [&moves](std::vector<DrawingPoint>& points) {
    bool changed = false;
    for (DrawingPoint& point : points) {
      const double mapped = moves.map_logical(point.logical);
      // Comparing bits lets a NaN that comes back unchanged count as unchanged; with != it would
      // always count as a change.
      if (std::bit_cast<std::uint64_t>(mapped) != std::bit_cast<std::uint64_t>(point.logical)) {
        point.logical = mapped;
        changed = true;
      }
    }
    return changed;
  };
  // The remap stands left of the ||, so it runs for every drawing; the other way round it would
  // stop after the first change.
  for (Drawing& drawing : drawings)
    stored_changed = remap(drawing.points) || stored_changed;
  if (placement)
    gesture_changed = remap(placement->points) || gesture_changed;
  if (placement_preview) {
    // The lambda works on a vector, so the single preview point is wrapped in one and taken out
    // again.
    std::vector<DrawingPoint> one{*placement_preview};
    gesture_changed = remap(one) || gesture_changed;
    placement_preview = one[0];
  }
  if (brush_stroke_)
    gesture_changed = remap(brush_stroke_->points) || gesture_changed;
  gesture_changed = remap(brush_samples) || gesture_changed;
  if (edit_gesture_) {
    gesture_changed = remap(edit_gesture_->anchors_at_start) || gesture_changed;
    gesture_changed = remap(edit_gesture_->anchors_before) || gesture_changed;
  }
  // Stack entries are remapped without setting a flag, since they are not part of what is
  // currently stored or being placed.
  for (auto* stack : {&undo_stack_, &redo_stack_}) {
    for (DrawingUndoEntry& entry : *stack) {
      remap(entry.drawing.points);
      remap(entry.before.points);
      for (Drawing& drawing : entry.drawings)
        remap(drawing.points);
    }
  }
  if (stored_changed) {
    CacheBorrow borrow(*this);
    drawing_geometry_cache.refresh_all(drawings, panes.size());
  }
  if (stored_changed || gesture_changed)
    invalidate_drawings();
}

void ChartEngine::renumber_drawings_after_removed_pane(std::uint64_t removed) {
  // Drawings follow their pane up the list; those of the removed pane join
  // the pane above it (the new first pane when it was the first), so that
  // none is left addressing a pane that is not there or silently moves to
  // the pane that slid into its place.
  const auto renumber = [removed](Drawing& drawing) {
    // With pane 1 removed, index 0 stays, 1 becomes 0 and 2 becomes 1. With pane 0 removed, 0
    // stays 0 and 1 becomes 0, so the unsigned index never drops below zero.
    if (drawing.pane_index > removed || (drawing.pane_index == removed && removed > 0))
      --drawing.pane_index;
  };
  for (Drawing& drawing : drawings)
    renumber(drawing);
  if (placement)
    renumber(*placement);
  if (brush_stroke_)
    renumber(*brush_stroke_);
  if (brush_pane > removed || (brush_pane == removed && removed > 0))
    --brush_pane;
  // Without this, undoing an older deletion would bring a drawing back under its former pane
  // number.
  for (auto* stack : {&undo_stack_, &redo_stack_}) {
    for (DrawingUndoEntry& entry : *stack) {
      renumber(entry.drawing);
      renumber(entry.before);
      for (Drawing& drawing : entry.drawings)
        renumber(drawing);
    }
  }
  rebuild_drawing_cache();
}

}  // namespace lumetracharts::engine
