/*
 * Finds the drawing under the pointer and carries out moving or reshaping it. begin_drawing_edit
 * selects the hit drawing and stores its anchors and screen points; drag_drawing_edit works from
 * that stored start, not from the previous move, and writes new anchors; end_drawing_edit drops
 * the gesture and records one undo step. Should the view scroll or rescale in between,
 * drawing_view_moved detects it and rebase_drawing_gestures takes a new start. Since edits are
 * computed in pixels and converted back, a position that cannot be converted leaves the anchors as
 * they were.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "drawing_support.hpp"

namespace lumetracharts::engine {

namespace {

// Cosine and sine of 40 degrees, the angle between a path's last stretch and each side of its
// arrow head.
constexpr double kCos40 = 0.766044443118978;
constexpr double kSin40 = 0.6427876096865394;
// Two path points no farther apart than this give no usable direction for the arrow head.
constexpr double kDistinct = 2.220446049250313e-16;

struct RectHandle {
  ScreenPoint at;
  std::string_view cursor;
};

// The eight handles of the box of two corners, clockwise from the top left.
std::array<RectHandle, 8> rectangle_handles(ScreenPoint a, ScreenPoint b) {
  // Even indexes are corners and odd ones are the middles of the sides, and the handle opposite i
  // is (i + 4) % 8. drag_drawing_edit relies on this numbering, so the order must not change.
  const double l = std::min(a.x, b.x), r = std::max(a.x, b.x);
  const double t = std::min(a.y, b.y), bo = std::max(a.y, b.y);
  const double mx = (l + r) / 2.0, my = (t + bo) / 2.0;
  return {RectHandle{{l, t}, "nwse-resize"},  RectHandle{{mx, t}, "ns-resize"},
          RectHandle{{r, t}, "nesw-resize"},  RectHandle{{r, my}, "ew-resize"},
          RectHandle{{r, bo}, "nwse-resize"}, RectHandle{{mx, bo}, "ns-resize"},
          RectHandle{{l, bo}, "nesw-resize"}, RectHandle{{l, my}, "ew-resize"}};
}

double segment_distance(double x, double y, ScreenPoint a, ScreenPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  // Two equal ends would divide by zero below; the distance to the single point is used instead.
  if (length2 == 0.0)
    return std::hypot(x - a.x, y - a.y);
  // t is the foot of the perpendicular as a share of the segment, held between its ends. For (0,
  // 0) to (10, 0) and the point (13, 4), 1.3 becomes 1 and the distance is 5.
  const double t = std::clamp(((x - a.x) * dx + (y - a.y) * dy) / length2, 0.0, 1.0);
  return std::hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

bool within(ScreenPoint handle, double x, double y, double radius) {
  return std::hypot(x - handle.x, y - handle.y) <= radius;
}

}  // namespace

// Expects points to be the drawing's anchors already on screen, in anchor order. Tests the body
// alone; hit_test_drawings checks the handles before it.
bool drawing_body_hit(const ChartEngine& engine, const Drawing& drawing, std::span<const ScreenPoint> points,
                      double x, double y, double tolerance) {
  if (points.empty())
    return false;
  const double t = tolerance;
  const double w = drawing.style.width;
  // Reach to either side of a stroke's centre: half its width plus the tolerance, so width 3 with
  // tolerance 5 reaches 6.5 pixels.
  const double d = w / 2.0 + t;
  const ScreenPoint p0 = points[0];
  switch (drawing.kind) {
    case DrawingKind::horizontal_line:
      return std::fabs(y - p0.y) <= d;
    case DrawingKind::horizontal_ray:
      return std::fabs(y - p0.y) <= d && x >= p0.x - t;
    case DrawingKind::vertical_line:
      return std::fabs(x - p0.x) <= d;
    case DrawingKind::rectangle: {
      if (points.size() < 2)
        return false;
      const double l = std::min(p0.x, points[1].x), r = std::max(p0.x, points[1].x);
      const double top = std::min(p0.y, points[1].y), bottom = std::max(p0.y, points[1].y);
      // Rejects points outside the widened box first. Without this, the side tests below would
      // match along the endless lines through the sides.
      if (!(x >= l - d && x <= r + d && y >= top - d && y <= bottom + d))
        return false;
      // The inside counts as body just while the rectangle is selected. Otherwise the border has
      // to be hit, and whatever lies inside stays reachable.
      if (engine.selected_drawing() == drawing.id)
        return true;
      return std::fabs(x - l) <= d || std::fabs(x - r) <= d || std::fabs(y - top) <= d ||
             std::fabs(y - bottom) <= d;
    }
    case DrawingKind::text: {
      const core::DrawingStyle& style = drawing.style;
      const double s = style.text_size.value_or(18.0);
      // m becomes the left edge of the text and c its vertical centre. With size 18, top alignment
      // puts c 4 + 9 = 13 above the anchor, and bottom alignment 13 below it.
      double m = p0.x;
      if (style.text_h_align == core::TextHAlign::left)
        m += 4.0;
      else if (style.text_h_align == core::TextHAlign::right)
        m -= 4.0;
      double c = p0.y;
      if (style.text_v_align == core::TextVAlign::top)
        c = p0.y - 4.0 - s / 2.0;
      else if (style.text_v_align == core::TextVAlign::bottom)
        c = p0.y + 4.0 + s / 2.0;
      // An empty text is given a width of one font size, so that it can still be hit.
      double g = s;
      if (!style.text.empty()) {
        g = engine.text_measurer
                ? engine.text_measurer(style.text, s, engine.options.options().layout.font_family,
                                       style.text_weight.value_or(400), style.text_italic)
                : fallback_text_width(style.text, s);
      }
      // The width is known only now, so the shift to the left edge waits until here: half the
      // width for centred text, all of it for right-aligned text, on top of the gap of 4.
      if (style.text_h_align == core::TextHAlign::center)
        m -= g / 2.0;
      else if (style.text_h_align == core::TextHAlign::right)
        m -= g;
      // The box reaches 0.6 of the font size above and below the centre, plus 6 on each side. At
      // size 18 that is 16.8 pixels either way.
      return m - 6.0 <= x && x <= m + g + 6.0 && c - 0.6 * s - 6.0 <= y && y <= c + 0.6 * s + 6.0;
    }
    case DrawingKind::brush:
    case DrawingKind::path: {
      const double spacing = engine.time_scale.bar_spacing();
      const std::uint8_t mode = drawing.kind == DrawingKind::brush ? LINE_SMOOTHED : LINE_STRAIGHT;
      if (hit_test_polyline(points, x, y, mode, w, false, 0.0, spacing, t).kind != HIT_NONE)
        return true;
      if (drawing.kind == DrawingKind::brush)
        return false;
      const ScreenPoint e = points.back();
      // Walks back from the end to the nearest point that differs from it, as repeated end points
      // would give a direction of zero length. If all points coincide there is no head to hit.
      for (std::size_t i = points.size() - 1; i-- > 0;) {
        const double length = std::hypot(e.x - points[i].x, e.y - points[i].y);
        if (length > kDistinct) {
          const double ux = (e.x - points[i].x) / length, uy = (e.y - points[i].y) / length;
          // Length of the head's sides: 15 plus the width, held between 16 and 22. Width 1 gives
          // 16, width 3 gives 18 and width 10 gives 22.
          const double f = std::min(std::max(16.0, 15.0 + w), 22.0);
          const double vx = -uy, vy = ux;
          // Each side starts at the tip and runs back along the line and out along its normal (vx,
          // vy), once to either side.
          const std::array<ScreenPoint, 3> head = {
              ScreenPoint{e.x - f * kCos40 * ux + f * kSin40 * vx, e.y - f * kCos40 * uy + f * kSin40 * vy},
              e,
              ScreenPoint{e.x - f * kCos40 * ux - f * kSin40 * vx, e.y - f * kCos40 * uy - f * kSin40 * vy}};
          return hit_test_polyline(head, x, y, LINE_STRAIGHT, w, false, 0.0, spacing, t).kind != HIT_NONE;
        }
      }
      return false;
    }
    case DrawingKind::trend_line:
      if (points.size() < 2)
        return false;
      return segment_distance(x, y, p0, points[1]) <= d;
  }
  return false;
}

// Handles of the selected drawing win over any body, even that of a later drawing. Among bodies
// the latest in the list wins, as both searches run from the back. For a rectangle the handle
// index is one of its eight handles; for other kinds it is the index of an anchor.
std::optional<DrawingHit> ChartEngine::hit_test_drawings(double x, double y, bool use_cache,
                                                         double handle_radius, double body_tolerance) {
  if (!std::isfinite(x) || !std::isfinite(y) || !(x >= 0.0 && x <= plot_width))
    return std::nullopt;
  const auto pane = pane_containing_y(y);
  if (!pane)
    return std::nullopt;

  if (selected_drawing_) {
    const Drawing* selected = find_drawing(*selected_drawing_);
    if (selected != nullptr && selected->pane_index == *pane) {
      const auto binding = selected->style.price_scale_id;
      const std::size_t n = selected->points.size();
      // A brush of more than two samples offers just its two ends as handles, and projects only
      // those instead of the whole stroke.
      if (selected->kind == DrawingKind::brush && n > 2) {
        const std::array<std::uint64_t, 2> ends = {0, n - 1};
        for (const std::uint64_t index : ends) {
          const DrawingPoint& p = selected->points[index];
          const auto at = anchor_to_screen(*pane, binding, p.logical, p.price);
          if (at && within(*at, x, y, handle_radius))
            return DrawingHit{DrawingGrab::Handle, index, "pointer", selected->id};
        }
      } else if (std::vector<ScreenPoint>& screen = drawing_scratch_points_;
                 drawing_screen_points(*selected, screen)) {
        if (selected->kind == DrawingKind::rectangle && n == 2) {
          const auto handles = rectangle_handles(screen[0], screen[1]);
          for (std::uint64_t i = 0; i < handles.size(); ++i) {
            if (within(handles[i].at, x, y, handle_radius))
              return DrawingHit{DrawingGrab::Handle, i, handles[i].cursor, selected->id};
          }
        } else {
          for (std::uint64_t i = 0; i < screen.size(); ++i) {
            if (within(screen[i], x, y, handle_radius))
              return DrawingHit{DrawingGrab::Handle, i, "pointer", selected->id};
          }
        }
      }
    }
  }

  if (use_cache) {
    const auto ids = visible_drawings(*pane, ScreenPoint{x, y});
    // The span lives in the cache's scratch list, which the lookups below do
    // not touch.
    for (std::size_t k = ids.size(); k-- > 0;) {
      const auto cached = cached_visible_drawing(ids[k]);
      if (cached && drawing_body_hit(*this, *cached->drawing, cached->points, x, y, body_tolerance))
        return DrawingHit{DrawingGrab::Body, 0, "move", cached->drawing->id};
    }
    return std::nullopt;
  }
  // Without the cache, every drawing of the pane is projected afresh. One that cannot be projected
  // is passed over.
  for (std::size_t k = drawings.size(); k-- > 0;) {
    const Drawing& drawing = drawings[k];
    if (drawing.pane_index != *pane)
      continue;
    std::vector<ScreenPoint>& points = drawing_scratch_points_;
    if (drawing_screen_points(drawing, points) &&
        drawing_body_hit(*this, drawing, points, x, y, body_tolerance))
      return DrawingHit{DrawingGrab::Body, 0, "move", drawing.id};
  }
  return std::nullopt;
}

// Returns false, with selection and gesture as they were, when nothing is hit or the drawing
// cannot be projected. The overlay is invalidated in either case.
bool ChartEngine::begin_drawing_edit(double x, double y, double handle_radius, double body_tolerance) {
  invalidate_overlay();
  const auto hit = hit_test_drawings(x, y, true, handle_radius, body_tolerance);
  if (!hit)
    return false;
  const Drawing* drawing = find_drawing(hit->drawing_id);
  if (drawing == nullptr)
    return false;
  auto screen = drawing_screen_points(*drawing);
  if (!screen)
    return false;
  selected_drawing_ = drawing->id;
  // The anchors are stored twice. One copy moves along when the gesture is rebased; the other
  // keeps the state before the edit, for the undo step.
  edit_gesture_ =
      DrawingEditGesture{hit->grab,       hit->handle_index, drawing->points,   std::move(*screen),
                         drawing->points, ScreenPoint{x, y}, ScreenPoint{x, y}, drawing->id};
  return true;
}

void ChartEngine::drag_drawing_edit(double x, double y, bool magnet, bool constrain) {
  invalidate_drawings();
  if (!edit_gesture_)
    return;
  DrawingEditGesture& g = *edit_gesture_;
  // Recorded before anything can fail, because rebase_drawing_gestures continues from the last
  // pointer position.
  g.pointer_last = {x, y};
  // The offset is measured from the start of the gesture, so rounding and snapping don't add up
  // from move to move.
  double dx = x - g.pointer_at_start.x;
  double dy = y - g.pointer_at_start.y;
  const auto position = drawing_position(g.drawing_id);
  if (!position)
    return;
  Drawing& drawing = drawings[*position];
  const std::uint64_t pane = drawing.pane_index;
  const auto binding = drawing.style.price_scale_id;
  const bool snap = drawing.style.snap_time_to_data;
  const DrawingKind kind = drawing.kind;
  const std::size_t n = drawing.points.size();
  // The anchors may have changed in number since the start; the stored screen points would then no
  // longer match them by index.
  if (g.screen_at_start.size() != n)
    return;
  // Moves the anchor to a whole bar if the style asks for it. False means that no bar was found,
  // and the caller gives up this move.
  const auto time_snapped = [&](DrawingPoint& p) {
    if (!snap)
      return true;
    const auto whole = snap_logical(p.logical);
    if (!whole)
      return false;
    p.logical = *whole;
    return true;
  };
  // All changes go into a copy, so an early return can't leave the drawing with some anchors moved
  // and others not.
  std::vector<DrawingPoint> moved = drawing.points;

  if (g.grab == DrawingGrab::Body) {
    if (constrain) {
      // Keeps the longer direction: an offset of (12, -5) becomes (12, 0). A tie moves sideways.
      if (std::fabs(dx) >= std::fabs(dy))
        dy = 0.0;
      else
        dx = 0.0;
    }
    // With several anchors, pulling each one to the series would bend the shape, so the magnet
    // works on single-anchor drawings.
    const bool use_magnet = magnet && n == 1;
    for (std::size_t i = 0; i < n; ++i) {
      // A horizontal line has no position in time and a vertical line none in price, so that part
      // of the offset is dropped.
      const double sx = g.screen_at_start[i].x + (kind == DrawingKind::horizontal_line ? 0.0 : dx);
      const double sy = g.screen_at_start[i].y + (kind == DrawingKind::vertical_line ? 0.0 : dy);
      auto p = screen_to_anchor(pane, binding, sx, sy);
      if (!p || !time_snapped(*p))
        return;
      if (use_magnet) {
        if (const auto snapped = snap_price_to_series(pane, x, y, true)) {
          if (const auto converted = screen_to_anchor(pane, binding, x, snapped->y)) {
            if (kind != DrawingKind::horizontal_line)
              p->logical = static_cast<double>(snapped->logical);
            if (kind != DrawingKind::vertical_line)
              p->price = converted->price;
          }
        }
      }
      moved[i] = *p;
    }
  } else if (kind == DrawingKind::rectangle && n == 2 && g.handle_index < 8) {
    // The pointer itself, not its offset, becomes the new handle position. It goes to an anchor
    // for snapping and then back to pixels, so that the sides follow the snapped place.
    auto grabbed = screen_to_anchor(pane, binding, x, y);
    if (!grabbed || !time_snapped(*grabbed))
      return;
    if (magnet)
      *grabbed = magnet_anchor(pane, binding, x, y, grabbed->logical, grabbed->price);
    auto m = anchor_to_screen(pane, binding, grabbed->logical, grabbed->price);
    if (!m)
      return;
    std::array<ScreenPoint, 2> corners = {g.screen_at_start[0], g.screen_at_start[1]};
    const std::uint64_t h = g.handle_index;
    // Which anchor holds the smaller and the larger coordinate; equal
    // coordinates move anchor 0.
    const std::size_t small_x = corners[1].x < corners[0].x ? 1 : 0;
    const std::size_t large_x = corners[1].x > corners[0].x ? 1 : 0;
    const std::size_t small_y = corners[1].y < corners[0].y ? 1 : 0;
    const std::size_t large_y = corners[1].y > corners[0].y ? 1 : 0;
    if (h % 2 == 0) {
      const auto handles = rectangle_handles(corners[0], corners[1]);
      // The opposite corner stays put: for handle 6 it is (6 + 4) % 8 = 2.
      const ScreenPoint fixed = handles[(h + 4) % 8].at;
      if (constrain) {
        // Makes a square on the fixed corner by taking the longer side for both axes, with the
        // pointer deciding the quadrant.
        const double side = std::max(std::fabs(m->x - fixed.x), std::fabs(m->y - fixed.y));
        m->x = fixed.x + (m->x - fixed.x >= 0.0 ? side : -side);
        m->y = fixed.y + (m->y - fixed.y >= 0.0 ? side : -side);
      }
      const bool left = h == 0 || h == 6;
      const bool top = h == 0 || h == 2;
      // The two coordinates may belong to different anchors. With anchors at (100, 200) and (300,
      // 50), dragging the top left handle sets the x of anchor 0 and the y of anchor 1.
      corners[left ? small_x : large_x].x = m->x;
      corners[top ? small_y : large_y].y = m->y;
    } else if (h == 1) {
      corners[small_y].y = m->y;
    } else if (h == 5) {
      corners[large_y].y = m->y;
    } else if (h == 3) {
      corners[large_x].x = m->x;
    } else {
      corners[small_x].x = m->x;
    }
    // Both corners are converted again, so the one that was not dragged also gets its time snapped
    // when the style asks for it.
    for (std::size_t i = 0; i < 2; ++i) {
      auto p = screen_to_anchor(pane, binding, corners[i].x, corners[i].y);
      if (!p || !time_snapped(*p))
        return;
      moved[i] = *p;
    }
  } else {
    const std::uint64_t i = g.handle_index;
    if (i >= n)
      return;
    const double sx = g.screen_at_start[i].x + (kind == DrawingKind::horizontal_line ? 0.0 : dx);
    const double sy = g.screen_at_start[i].y + (kind == DrawingKind::vertical_line ? 0.0 : dy);
    auto p = screen_to_anchor(pane, binding, sx, sy);
    if (!p || !time_snapped(*p))
      return;
    // The magnet looks near the pointer, not near the moved anchor. The line kinds keep the
    // coordinate that has no meaning for them.
    if (magnet) {
      const DrawingPoint snapped = magnet_anchor(pane, binding, x, y, p->logical, p->price);
      if (kind != DrawingKind::horizontal_line)
        p->logical = snapped.logical;
      if (kind != DrawingKind::vertical_line)
        p->price = snapped.price;
    }
    // Runs after the magnet and so has the last word. With two anchors, 1 - i is the other end,
    // which stays fixed. If no constrained position can be found, the unconstrained one is kept.
    if (constrain && n == 2) {
      if (const auto c = constrain_anchor(pane, binding, kind, moved[1 - i], *p))
        *p = *c;
    }
    moved[i] = *p;
  }

  drawing.points = std::move(moved);
  if (kind == DrawingKind::brush) {
    // Re-bounding a brush of many samples on every move is what the end of
    // the gesture is for; until then it is never culled.
    CacheBorrow borrow(*this);
    DrawingGeometryCache& cache = drawing_geometry_cache;
    const auto found = cache.entries.find(drawing.id);
    if (found != cache.entries.end()) {
      DrawingCacheEntry& entry = found->second;
      entry.price_min.reset();
      entry.price_max.reset();
      entry.logical_extent = LOGICAL_UNBOUNDED;
      entry.box_valid = false;
      // The stored screen points belong to the old anchors, so they are marked stale together with
      // the box. The bucket item below has to get the same unbounded extent as the entry.
      entry.points_valid = false;
      cache.bucket_update(entry.pane_index,
                          DrawingBucketItem{drawing.id, LOGICAL_UNBOUNDED, entry.logical_min,
                                            entry.logical_max, std::numeric_limits<double>::infinity()});
    }
  } else {
    update_drawing_bounds(drawing.id);
  }
}

void ChartEngine::end_drawing_edit() {
  invalidate_overlay();
  if (!edit_gesture_)
    return;
  // The gesture is taken out and cleared first, so that it is over on every way out, even if the
  // drawing has been removed meanwhile.
  DrawingEditGesture gesture = std::move(*edit_gesture_);
  edit_gesture_.reset();
  // Gives a brush its real bounds again after the drag left them unbounded.
  update_drawing_bounds(gesture.drawing_id);
  const Drawing* drawing = find_drawing(gesture.drawing_id);
  if (drawing == nullptr)
    return;
  Drawing after = *drawing;
  Drawing before = *drawing;
  // The earlier state is today's drawing with the old anchors, so the undo step differs in the
  // points alone. A click without a move leaves both equal and records nothing.
  before.points = std::move(gesture.anchors_before);
  if (!(after == before))
    push_drawing_undo(
        DrawingUndoEntry{DrawingUndoEntry::Type::modified, 0, std::move(after), std::move(before), {}});
}

// Projects the stored anchors again and compares them with the pixels stored beside them. An
// anchor that cannot be projected now does not count as moved.
bool ChartEngine::drawing_view_moved() const {
  if (edit_gesture_) {
    if (const Drawing* drawing = find_drawing(edit_gesture_->drawing_id)) {
      const auto& anchors = edit_gesture_->anchors_at_start;
      const auto& screen = edit_gesture_->screen_at_start;
      for (std::size_t i = 0; i < anchors.size() && i < screen.size(); ++i) {
        const auto at = anchor_to_screen(drawing->pane_index, drawing->style.price_scale_id,
                                         anchors[i].logical, anchors[i].price);
        // Exact comparison works because the same formulas on unchanged inputs give the same
        // doubles; any difference means that the view has changed.
        if (at && !(at->x == screen[i].x && at->y == screen[i].y))
          return true;
      }
    }
  }
  if (brush_stroke_ && !brush_samples.empty()) {
    const DrawingPoint& last = brush_samples.back();
    const auto at = anchor_to_screen(brush_pane, core::DrawingPriceScale::right, last.logical, last.price);
    // The sample was rounded to six decimals of a bar when it was taken.
    if (at && std::hypot(at->x - brush_last_screen.x, at->y - brush_last_screen.y) > 0.01)
      return true;
  }
  return false;
}

// Makes the present state the new start, so the next offset counts from the last pointer position
// in the new view. With the old pixels kept, the drawing would jump on the next move. The anchors
// kept for undo are left alone, so undo still goes back to before the whole gesture.
void ChartEngine::rebase_drawing_gestures() {
  if (edit_gesture_) {
    if (const Drawing* drawing = find_drawing(edit_gesture_->drawing_id)) {
      // The start values are replaced together or not at all: if the projection fails, the old set
      // stays consistent.
      if (auto screen = drawing_screen_points(*drawing)) {
        edit_gesture_->pointer_at_start = edit_gesture_->pointer_last;
        edit_gesture_->anchors_at_start = drawing->points;
        edit_gesture_->screen_at_start = std::move(*screen);
      }
    }
  }
  if (brush_stroke_ && !brush_samples.empty()) {
    const DrawingPoint& last = brush_samples.back();
    if (const auto at =
            anchor_to_screen(brush_pane, core::DrawingPriceScale::right, last.logical, last.price))
      brush_last_screen = *at;
  }
}

}  // namespace lumetracharts::engine
