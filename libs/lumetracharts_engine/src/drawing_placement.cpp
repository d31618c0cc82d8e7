/*
 * Turns pointer positions into new drawings by two routes that meet in store_new_drawing. Click
 * placement keeps a half-built drawing in placement and adds anchors one at a time until the kind
 * has enough; a path goes on until finish_path ends it. A brush stroke collects its samples in
 * brush_samples, apart from the drawing in brush_stroke_, and joins the two only in
 * finish_brush_stroke. Each route needs its begin call first, for without it the add and finish
 * calls store nothing.
 */
#include <cmath>
#include <limits>
#include <utility>

#include "drawing_support.hpp"
#include "lumetracharts_core/drawing_patch.hpp"

namespace lumetracharts::engine {

namespace {

// Storing stops once next_drawing_id reaches this value, so the counter cannot wrap round to 0,
// which the functions here return for "nothing stored".
constexpr std::uint32_t kLastId = std::numeric_limits<std::uint32_t>::max();

// A drawing of the kind with the default style and the patch, if any, over
// it; none when the style text does not read.
std::optional<Drawing> styled_drawing(DrawingKind kind, std::optional<std::string_view> style) {
  Drawing drawing = make_drawing(kind);
  if (style) {
    auto patch = core::parse_drawing_patch(*style);
    if (!patch)
      return std::nullopt;
    core::apply_drawing_patch(drawing.style, std::move(*patch));
  }
  return drawing;
}

}  // namespace

// Rounds to the nearest bar, halves away from zero. With 10 points on the axis 8.5 gives 9, while
// 9.5 gives 10, which is past the end and gives none.
std::optional<double> ChartEngine::snap_logical(double logical) const {
  const double whole = std::round(logical);
  // Written as negated comparisons so that NaN, which fails both, is rejected too.
  if (!(whole >= 0.0) || !(whole < static_cast<double>(data.axis().size())))
    return std::nullopt;
  return whole;
}

// The steps build on each other: the magnet starts from the snapped time, and the constraint comes
// last, measured from the anchor placed before this one. Without such an anchor there is nothing
// to constrain against and the flag has no effect.
std::optional<DrawingPoint> ChartEngine::placement_candidate(const Drawing& p, std::uint64_t pane, double x,
                                                             double y, bool magnet, bool constrain) const {
  const core::DrawingPriceScale binding = p.style.price_scale_id;
  auto candidate = screen_to_anchor(pane, binding, x, y);
  if (!candidate)
    return std::nullopt;
  if (p.style.snap_time_to_data) {
    const auto snapped = snap_logical(candidate->logical);
    if (!snapped)
      return std::nullopt;
    candidate->logical = *snapped;
  }
  if (magnet)
    *candidate = magnet_anchor(pane, binding, x, y, candidate->logical, candidate->price);
  if (constrain && !p.points.empty()) {
    if (const auto constrained = constrain_anchor(pane, binding, p.kind, p.points.back(), *candidate))
      *candidate = *constrained;
  }
  return candidate;
}

// The style is read before any state is replaced, so a style that does not read leaves a placement
// already in progress as it was.
bool ChartEngine::begin_placement(DrawingKind kind, std::optional<std::string_view> style) {
  invalidate_drawings();
  auto drawing = styled_drawing(kind, style);
  if (!drawing)
    return false;
  placement = std::move(*drawing);
  placement_preview.reset();
  invalidate_drawings();
  return true;
}

// When no candidate can be found the previous preview stays, so the preview does not vanish while
// the pointer is over an unusable spot.
void ChartEngine::update_placement_preview(double x, double y, bool magnet, bool constrain) {
  invalidate_drawings();
  if (!placement || !std::isfinite(y))
    return;
  // Until the first anchor is placed the drawing follows the pane under the pointer; after that it
  // is held to its pane, even if the pointer leaves it.
  const std::optional<std::uint64_t> pane =
      placement->points.empty() ? pane_containing_y(y) : std::optional(placement->pane_index);
  if (!pane)
    return;
  const auto candidate = placement_candidate(*placement, *pane, x, y, magnet, constrain);
  if (!candidate)
    return;
  placement->pane_index = *pane;
  placement_preview = *candidate;
}

// Idle means that no placement is left, Pending that it goes on, whether or not this click added
// an anchor, and Completed that the drawing is stored under the returned id.
PlacementOutcome ChartEngine::add_placement_point(double x, double y, bool magnet, bool constrain) {
  invalidate_drawings();
  if (!placement)
    return {PlacementResult::Idle, 0};
  constexpr PlacementOutcome pending{PlacementResult::Pending, 0};
  Drawing& p = *placement;
  std::optional<std::uint64_t> pane;
  if (!p.points.empty()) {
    // A y outside all panes gives an empty optional, which also differs from pane_index, so one
    // comparison rejects both a foreign pane and no pane.
    if (!std::isfinite(y) || pane_containing_y(y) != p.pane_index)
      return pending;
    pane = p.pane_index;
  } else {
    pane = std::isfinite(y) ? pane_containing_y(y) : std::nullopt;
    if (!pane)
      return pending;
  }
  const auto candidate = placement_candidate(p, *pane, x, y, magnet, constrain);
  if (!candidate)
    return pending;
  p.pane_index = *pane;
  if (p.kind == DrawingKind::path && !p.points.empty()) {
    // A second click on the same anchor, as in a double click, must not give the path a segment of
    // zero length.
    if (p.points.back() == *candidate) {
      placement_preview.reset();
      return pending;
    }
    // A full path takes no more anchors but stays open, so finish_path can still store it.
    if (p.points.size() >= MAX_DRAWING_ANCHORS)
      return pending;
  }
  p.points.push_back(*candidate);
  placement_preview.reset();
  if (p.kind == DrawingKind::path)
    return pending;
  // A trend line needs 2 anchors: after the first click 1 < 2 holds, and the preview starts on
  // that anchor until the pointer moves.
  if (p.points.size() < drawing_anchor_count(p.kind)) {
    placement_preview = *candidate;
    return pending;
  }
  // p refers into placement, so the drawing has to be moved out before the reset destroys it.
  Drawing finished = std::move(p);
  placement.reset();
  const std::uint32_t id = commit_placement(std::move(finished));
  return id == 0 ? PlacementOutcome{PlacementResult::Idle, 0}
                 : PlacementOutcome{PlacementResult::Completed, id};
}

// With fewer than two anchors this returns 0 and leaves the placement open for more clicks.
std::uint32_t ChartEngine::finish_path() {
  if (!placement || placement->kind != DrawingKind::path || placement->points.size() < 2)
    return 0;
  invalidate_drawings();
  Drawing finished = std::move(*placement);
  placement.reset();
  return commit_placement(std::move(finished));
}

// Removing the only anchor keeps the placement active; with no anchors left, the next click may
// choose a pane again.
bool ChartEngine::remove_last_path_point() {
  if (!placement || placement->kind != DrawingKind::path || placement->points.empty())
    return false;
  placement->points.pop_back();
  invalidate_drawings();
  return true;
}

void ChartEngine::cancel_placement() {
  invalidate_drawings();
  placement.reset();
  placement_preview.reset();
}

// Takes the id, appends, refreshes the cache, selects the drawing and records the undo entry. The
// entry holds its own copy, from which a redo can insert the drawing again after an undo has
// deleted it.
std::uint32_t ChartEngine::store_new_drawing(Drawing drawing) {
  if (next_drawing_id == kLastId)
    return 0;
  drawing.id = next_drawing_id++;
  const std::uint64_t position = drawings.size();
  drawings.push_back(std::move(drawing));
  {
    // The block ends the borrow right after the refresh; a second borrow while this one is held
    // would abort the program.
    CacheBorrow borrow(*this);
    drawing_geometry_cache.refresh(drawings.back(), position, panes.size());
  }
  const std::uint32_t id = drawings.back().id;
  selected_drawing_ = id;
  push_drawing_undo(DrawingUndoEntry{DrawingUndoEntry::Type::added, position, drawings.back(), {}, {}});
  return id;
}

std::uint32_t ChartEngine::commit_placement(Drawing drawing) {
  invalidate_drawings();
  return store_new_drawing(std::move(drawing));
}

// The stroke's members are assigned only after every check has passed, so a failed start leaves an
// earlier stroke untouched.
bool ChartEngine::begin_brush_stroke(std::optional<std::string_view> style, double x, double y) {
  invalidate_drawings();
  if (!std::isfinite(y))
    return false;
  const auto pane = pane_containing_y(y);
  if (!pane)
    return false;
  const auto start = screen_to_anchor(*pane, core::DrawingPriceScale::right, x, y);
  if (!start)
    return false;
  auto drawing = styled_drawing(DrawingKind::brush, style);
  if (!drawing)
    return false;
  drawing->pane_index = *pane;
  brush_stroke_ = std::move(*drawing);
  brush_samples.assign(1, *start);
  brush_pane = *pane;
  brush_last_screen = {x, y};
  invalidate_drawings();
  return true;
}

// The distance is measured from the last accepted sample, not the last pointer position, so slow
// movement adds up. Two moves of 0.6 times BRUSH_MIN_DISTANCE in one direction drop the first
// point and keep the second, at 1.2 times.
bool ChartEngine::brush_add_point(double x, double y) {
  if (!brush_stroke_ || brush_samples.size() >= MAX_DRAWING_ANCHORS)
    return false;
  // NaN distances fail the test as well.
  if (!(std::hypot(x - brush_last_screen.x, y - brush_last_screen.y) >= BRUSH_MIN_DISTANCE))
    return false;
  const auto point = screen_to_anchor(brush_pane, core::DrawingPriceScale::right, x, y);
  if (!point)
    return false;
  brush_samples.push_back(*point);
  brush_last_screen = {x, y};
  invalidate_drawings();
  return true;
}

std::uint32_t ChartEngine::finish_brush_stroke() {
  invalidate_drawings();
  if (!brush_stroke_)
    return 0;
  Drawing stroke = std::move(*brush_stroke_);
  brush_stroke_.reset();
  std::vector<DrawingPoint> samples = std::move(brush_samples);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  brush_samples.clear();
  // A press without enough movement leaves one sample, which makes no line; the stroke ends and
  // nothing is stored.
  if (samples.size() <= 1)
    return 0;
  stroke.points = std::move(samples);
  stroke.pane_index = brush_pane;
  return store_new_drawing(std::move(stroke));
}

void ChartEngine::cancel_brush() {
  invalidate_drawings();
  brush_stroke_.reset();
  brush_samples.clear();
}

// Only an existing text drawing can become the target; any other id clears the target just as
// enabled = false does.
void ChartEngine::set_text_edit_target(bool enabled, std::uint32_t id) {
  invalidate_overlay();
  const Drawing* drawing = enabled ? find_drawing(id) : nullptr;
  if (drawing != nullptr && drawing->kind == DrawingKind::text)
    text_edit_target_ = id;
  else
    text_edit_target_.reset();
}

}  // namespace lumetracharts::engine
