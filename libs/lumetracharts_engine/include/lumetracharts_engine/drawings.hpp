// Drawings: the user's annotations anchored in data space (logical bar index
// and price), with the style they carry, the undo entries that record their
// edits, the state of a placement, a brush stroke and an edit gesture, and
// the screen-space helpers shared by placement, hit testing and the frame.
// Plain values; the engine owns every drawing and copies them deeply into
// undo entries and gesture states.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lumetracharts_core/drawing_style.hpp"
#include "lumetracharts_engine/curve_control_points.hpp"

namespace lumetracharts::engine {

using core::DrawingKind;

// At most this many anchors in any drawing, path placement or brush stroke.
inline constexpr std::uint64_t MAX_DRAWING_ANCHORS = 100000;
// Undo keeps this many entries; older ones are dropped.
inline constexpr std::uint64_t MAX_DRAWING_UNDO = 100;
// Panes with at least this many drawings are culled through the cache.
inline constexpr std::uint64_t DRAWING_CULL_THRESHOLD = 21;
// Brush samples closer than this on screen are rejected.
inline constexpr double BRUSH_MIN_DISTANCE = 1.5;

// "trend_line", "horizontal_line", ... as persisted.
std::string_view drawing_kind_name(DrawingKind kind);
std::optional<DrawingKind> drawing_kind_from_name(std::string_view name);
// Anchors a finished drawing of the kind has: exact for kinds 0 to 5, the
// minimum (2) for brush and path.
std::uint64_t drawing_anchor_count(DrawingKind kind);

struct DrawingPoint {
  double logical = 0.0;
  double price = 0.0;
  friend bool operator==(const DrawingPoint&, const DrawingPoint&) = default;
};

// A position on screen in logical pixels, x from the plot's left edge, y
// from the chart's top.
using ScreenPoint = CurvePoint;

struct Drawing {
  std::vector<DrawingPoint> points;
  core::DrawingStyle style;
  std::uint64_t pane_index = 0;
  std::uint32_t id = 0;
  DrawingKind kind = DrawingKind::trend_line;

  // Floating fields compare numerically: a NaN never equals anything.
  friend bool operator==(const Drawing&, const Drawing&) = default;
};

// A drawing of the kind with its default style and no anchors.
Drawing make_drawing(DrawingKind kind);

// One completed edit. `added` and `removed` hold the drawing and its place
// in the list, `modified` both states, `cleared` the whole former list.
struct DrawingUndoEntry {
  enum class Type : std::uint8_t { added, removed, modified, cleared };
  Type type = Type::added;
  std::uint64_t position = 0;
  // added, removed: the drawing; modified: after.
  Drawing drawing;
  // modified: before.
  Drawing before;
  // cleared.
  std::vector<Drawing> drawings;
};

enum class PlacementResult : std::uint8_t { Idle, Pending, Completed };

struct PlacementOutcome {
  PlacementResult result = PlacementResult::Idle;
  // The new drawing's id when Completed.
  std::uint32_t id = 0;
  friend bool operator==(const PlacementOutcome&, const PlacementOutcome&) = default;
};

// A culled drawing with its cached screen points; the points live in the
// geometry cache until the drawing or its scale changes.
struct CachedDrawing {
  const Drawing* drawing = nullptr;
  std::span<const ScreenPoint> points;
};

enum class DrawingGrab : std::uint8_t { Body, Handle };

struct DrawingHit {
  DrawingGrab grab = DrawingGrab::Body;
  std::uint64_t handle_index = 0;
  std::string_view cursor;
  std::uint32_t drawing_id = 0;
  friend bool operator==(const DrawingHit&, const DrawingHit&) = default;
};

// The radii the chart view passes to the hit test and the edit gesture.
inline constexpr double DRAWING_HANDLE_RADIUS = 6.5;
inline constexpr double DRAWING_BODY_TOLERANCE = 3.0;

struct DrawingEditGesture {
  DrawingGrab grab = DrawingGrab::Body;
  std::uint64_t handle_index = 0;
  // Rebased at every frame build while the gesture lasts.
  std::vector<DrawingPoint> anchors_at_start;
  std::vector<ScreenPoint> screen_at_start;
  // Never rebased: the undo entry's before state.
  std::vector<DrawingPoint> anchors_before;
  ScreenPoint pointer_at_start;
  ScreenPoint pointer_last;
  std::uint32_t drawing_id = 0;
};

struct ScreenBounds {
  double min_x = 0.0;
  double max_x = 0.0;
  double min_y = 0.0;
  double max_y = 0.0;
};

// The box a drawing covers on screen, by kind; `width` is the plot's, `top`
// and `height` the pane's, all in the units of the points.
ScreenBounds drawing_screen_bounds(DrawingKind kind, std::span<const ScreenPoint> points, double width,
                                   double top, double height);

class ChartEngine;

// Whether the pointer lies on the drawing's body, by kind; `points` are its
// screen points and `tolerance` the body tolerance in logical pixels.
bool drawing_body_hit(const ChartEngine& engine, const Drawing& drawing, std::span<const ScreenPoint> points,
                      double x, double y, double tolerance);

// Width of a label text without a host measurer: UTF-8 characters × size × 0.6.
double fallback_text_width(std::string_view text, double font_size);

}  // namespace lumetracharts::engine
