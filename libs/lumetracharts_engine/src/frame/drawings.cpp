/*
 * Turns chart drawings into render commands in device pixels. ChartEngine::build_pane_drawings
 * fills a pane's list with the stored drawings, then appends the brush stroke in progress and the
 * drawing being placed; build_drawing_overlay adds the markers of the selected drawing. Both scale
 * screen points by sx and sy first, because the shape and label helpers expect device pixels and
 * take sy as their scale for line widths and fonts. Polyline points live in the same command list
 * and are referred to by offset, so commands and points have to stay together. The engine's
 * scratch vectors are refilled on each use, so their contents last only until the next fill.
 */
#include "lumetracharts_engine/frame_drawings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "../drawing_support.hpp"
#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_render/command_operations.hpp"
#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::engine {

namespace {

using render::round_i32;

// Colours are packed as 0xRRGGBBAA, which the shifts and the alpha mask further down rely on.
constexpr std::uint32_t kDefaultLine = 0x3E63DDFFu;
constexpr std::uint32_t kDefaultLabelText = 0xF0F0F0FFu;
constexpr std::uint32_t kDefaultBackground = 0x141414FFu;
// Cosine and sine of 40 degrees, the angle between a path's last segment and each arm of its arrow
// head.
constexpr double kCos40 = 0.766044443118978;
constexpr double kSin40 = 0.6427876096865394;
// Double machine epsilon; two path points no further apart than this count as the same point.
constexpr double kDistinct = 2.220446049250313e-16;

// Unset text and unparseable text both give nullopt, so one value_or at the caller covers both
// cases.
std::optional<std::uint32_t> parsed(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  return core::parse_css_color(*text);
}

render::PathPoint path_point(const ScreenPoint& p) {
  return {static_cast<float>(p.x), static_cast<float>(p.y)};
}

void push_polyline(render::CommandList& list, std::span<const ScreenPoint> points, float width,
                   std::uint32_t color, std::uint8_t dash, std::uint8_t line_type) {
  // The offset must be read before the points are appended, since the command finds its points by
  // start index and count in the shared array.
  const auto first = static_cast<std::uint32_t>(list.points.size());
  for (const ScreenPoint& p : points)
    list.points.push_back(path_point(p));
  list.push(
      render::Polyline{first, static_cast<std::uint32_t>(points.size()), width, color, dash, line_type});
}

// The size is not yet scaled; label_anchor multiplies it by s. An explicit size wins, then 18 for
// text drawings, then the layout's font size.
double label_font_size(const ChartEngine& engine, const Drawing& drawing) {
  if (drawing.style.text_size)
    return *drawing.style.text_size;
  return drawing.kind == DrawingKind::text ? 18.0 : engine.options.options().layout.font_size;
}

// Expects the already scaled font size, so the width comes back in device pixels. The fallback
// sees only text and size, so family, weight and italics affect the result only when a measurer is
// set.
double label_text_width(const ChartEngine& engine, const Drawing& drawing, double font_px) {
  const core::DrawingStyle& style = drawing.style;
  if (engine.text_measurer)
    return engine.text_measurer(style.text, font_px, engine.options.options().layout.font_family,
                                style.text_weight.value_or(400), style.text_italic);
  return fallback_text_width(style.text, font_px);
}

// Converts an aligned anchor into the left side of the text. With x 100 and tw 40, align 0 gives
// 100, align 1 gives 80 and other values give 60.
double left_edge(double x, double tw, std::uint8_t align) {
  return align == 0 ? x : align == 1 ? x - tw / 2.0 : x - tw;
}

// Returns the caller's buffer, so the result is overwritten by the next call that uses the same
// one.
std::vector<render::Point>& as_points(std::span<const ScreenPoint> points, std::vector<render::Point>& out) {
  out.clear();
  for (const ScreenPoint& p : points)
    out.push_back({p.x, p.y});
  return out;
}

}  // namespace

std::uint32_t drawing_marker_contrast(const ChartEngine& engine) {
  const std::uint32_t background =
      core::parse_css_color(engine.options.options().layout.background.color).value_or(kDefaultBackground);
  // Weighted brightness from 0 to 255, with alpha ignored. The default background has 20 in each
  // channel, giving 20, which is below 160 and selects opaque black; a white background gives 255
  // and selects white.
  const double l = 0.299 * static_cast<double>((background >> 24) & 0xFFu) +
                   0.587 * static_cast<double>((background >> 16) & 0xFFu) +
                   0.114 * static_cast<double>((background >> 8) & 0xFFu);
  // The disc shows the background inside the blue ring.
  return l > 160.0 ? 0xFFFFFFFFu : 0x000000FFu;
}

// Expects points and width in device pixels, while style widths are still unscaled and are
// multiplied by s here. A drawing with fewer points than its kind needs adds nothing to the list.
void push_drawing_shape(const ChartEngine& engine, const Drawing& drawing,
                        std::span<const ScreenPoint> points, double width, double s,
                        render::CommandList& list) {
  const core::DrawingStyle& style = drawing.style;
  const std::uint32_t c = core::parse_css_color(style.color).value_or(kDefaultLine);
  // Whole-pixel lines get a width of at least 1, so a small scale cannot round them away;
  // polylines keep the fractional width in fw.
  const std::int32_t lw = std::max(round_i32(s * style.width), 1);
  const auto fw = static_cast<float>(s * style.width);
  const auto dash = static_cast<std::uint8_t>(style.style);
  const std::size_t n = points.size();
  const std::int32_t w = round_i32(width);
  switch (drawing.kind) {
    case DrawingKind::trend_line:
      if (n >= 2)
        push_polyline(list, points.first(2), fw, c, dash, 0);
      return;
    case DrawingKind::horizontal_line:
      if (n >= 1)
        list.push(render::HorizontalLine{round_i32(points[0].y), 0, w, lw, c, dash});
      return;
    case DrawingKind::horizontal_ray: {
      if (n < 1)
        return;
      // A ray anchored left of the plot starts at 0. The inner max keeps the upper bound from
      // falling below the lower one, which std::clamp requires.
      const std::int32_t x = std::clamp(round_i32(points[0].x), 0, std::max(w, 0));
      if (x >= w)
        return;
      list.push(render::HorizontalLine{round_i32(points[0].y), x, w, lw, c, dash});
      return;
    }
    case DrawingKind::vertical_line: {
      if (n < 1)
        return;
      // Pane top and height are unscaled, so top 100 and height 200 at s 2 give a line from 200 to
      // 600. An unknown pane index leaves both at 0, and the line has no length.
      double top = 0.0, height = 0.0;
      if (drawing.pane_index < engine.panes.size()) {
        top = engine.panes[drawing.pane_index].top;
        height = engine.panes[drawing.pane_index].height;
      }
      list.push(render::VerticalLine{round_i32(points[0].x), std::max(round_i32(s * top), 0),
                                     std::max(round_i32(s * (top + height)), 0), lw, c, dash});
      return;
    }
    case DrawingKind::rectangle: {
      if (n < 2)
        return;
      const std::int32_t x0 = round_i32(points[0].x), y0 = round_i32(points[0].y);
      const std::int32_t x1 = round_i32(points[1].x), y1 = round_i32(points[1].y);
      const std::int32_t left = std::min(x0, x1), top = std::min(y0, y1);
      // Counts both end pixels, so 10 to 14 gives 5, in either order. The subtraction is done in
      // 64 bits because the difference of two 32-bit values can overflow, and the result is
      // saturated back.
      const auto span = [](std::int32_t a, std::int32_t b) {
        const std::int64_t d = static_cast<std::int64_t>(b) - a;
        return render::saturate_i32(static_cast<std::int64_t>((d < 0 ? -d : d) + 1));
      };
      const std::int32_t rw = span(x0, x1), rh = span(y0, y1);
      // Without a usable fill colour, the line colour is reused with alpha 0x33, about 20 percent:
      // 0x3E63DDFF becomes 0x3E63DD33.
      const std::uint32_t fill = parsed(style.fill_color).value_or((c & 0xFFFFFF00u) | 0x33u);
      list.push(render::FillRect{left, top, rw, rh, fill});
      if (!style.border_visible)
        return;
      if (dash == 0) {
        list.push(render::StrokeRect{left, top, rw, rh, lw, c});
        return;
      }
      // A dashed border is built from four separate lines because the StrokeRect above is given no
      // dash. Each edge moves inward by half the line width: 2 pixels for width 4, none for width
      // 1.
      const std::int32_t hw = lw / 2;
      list.push(render::HorizontalLine{top + hw, left, left + rw, lw, c, dash});
      list.push(render::HorizontalLine{top + rh - hw, left, left + rw, lw, c, dash});
      list.push(render::VerticalLine{left + hw, top, top + rh, lw, c, dash});
      list.push(render::VerticalLine{left + rw - hw, top, top + rh, lw, c, dash});
      return;
    }
    // Text has no shape of its own; push_drawing_label emits its box, border and text.
    case DrawingKind::text:
      return;
    case DrawingKind::brush:
      if (n >= 1)
        push_polyline(list, points, fw, c, dash, 2);
      return;
    case DrawingKind::path: {
      if (n < 1)
        return;
      push_polyline(list, points, fw, c, dash, 0);
      const ScreenPoint t = points[n - 1];
      // Walks back from the tip to the nearest earlier point that differs from it, because a
      // repeated last point has no direction. A path with one point, or with all points equal,
      // gets no head.
      for (std::size_t i = n - 1; i-- > 0;) {
        const double length = std::hypot(t.x - points[i].x, t.y - points[i].y);
        // Written as a negated comparison so that a NaN length is skipped too.
        if (!(length > kDistinct))
          continue;
        const double ux = (t.x - points[i].x) / length, uy = (t.y - points[i].y) / length;
        // The arm length grows with the line width between 16 and 22 before scaling: width 2 gives
        // 17, width 10 is held at 22.
        const double a = s * std::min(std::max(style.width + 15.0, 16.0), 22.0);
        const double along = a * kCos40, across = a * kSin40;
        // b lies on the shaft behind the tip, and the arms end at right angles to it on either
        // side. For a tip at (100, 50) pointing right with a = 17, b is about (87, 50) and the
        // arms end near y 61 and y 39.
        const ScreenPoint b{t.x - along * ux, t.y - along * uy};
        const std::array<ScreenPoint, 3> head = {ScreenPoint{b.x - across * uy, b.y + across * ux}, t,
                                                 ScreenPoint{b.x + across * uy, b.y - across * ux}};
        // The head is drawn solid even when the path is dashed.
        push_polyline(list, head, fw, c, 0, 0);
        return;
      }
      return;
    }
  }
}

// Shared by the label and the selection outline so that both sit in the same place. The x is the
// point the text is aligned to, not its left side, and the y is the vertical middle of the text.
LabelAnchor label_anchor(const ChartEngine& engine, const Drawing& drawing,
                         std::span<const ScreenPoint> points, double width, double s) {
  LabelAnchor anchor;
  anchor.font_px = s * label_font_size(engine, drawing);
  double top = 0.0, height = 0.0;
  if (drawing.pane_index < engine.panes.size()) {
    top = engine.panes[drawing.pane_index].top;
    height = engine.panes[drawing.pane_index].height;
  }
  const ScreenBounds b = drawing_screen_bounds(drawing.kind, points, width, s * top, s * height);
  anchor.h_align = static_cast<std::uint8_t>(drawing.style.text_h_align);
  switch (drawing.style.text_h_align) {
    case core::TextHAlign::left:
      anchor.x = b.min_x + 4.0 * s;
      break;
    case core::TextHAlign::right:
      anchor.x = b.max_x - 4.0 * s;
      break;
    case core::TextHAlign::center:
      anchor.x = (b.min_x + b.max_x) / 2.0;
      break;
  }
  switch (drawing.style.text_v_align) {
    case core::TextVAlign::top:
      // Half the font size is added to the gap because y marks the middle of the text: with min_y
      // 100, s 1 and a 12 pixel font, y is 90.
      anchor.y = b.min_y - 4.0 * s - anchor.font_px / 2.0;
      break;
    case core::TextVAlign::bottom:
      anchor.y = b.max_y + 4.0 * s + anchor.font_px / 2.0;
      break;
    case core::TextVAlign::middle:
      anchor.y = (b.min_y + b.max_y) / 2.0;
      break;
  }
  return anchor;
}

void push_drawing_label(const ChartEngine& engine, const Drawing& drawing,
                        std::span<const ScreenPoint> points, double width, double s,
                        render::CommandList& list) {
  const core::DrawingStyle& style = drawing.style;
  if (style.text.empty())
    return;
  const LabelAnchor anchor = label_anchor(engine, drawing, points, width, s);
  const double tw = label_text_width(engine, drawing, anchor.font_px);
  const core::LayoutOptions& layout = engine.options.options().layout;
  // The drawing's own text colour comes first, then the layout's, then the constant; a colour that
  // fails to parse falls through to the next.
  const std::uint32_t color =
      parsed(style.text_color).value_or(core::parse_css_color(layout.text_color).value_or(kDefaultLabelText));
  if (drawing.kind == DrawingKind::text) {
    const auto box = parsed(style.box_color);
    const auto border = parsed(style.box_border_color);
    if (box || border) {
      const double lx = left_edge(anchor.x, tw, anchor.h_align);
      // The box pads the text by 4 scaled pixels per side and is centred on anchor.y. An 18 pixel
      // font at y 100 and s 1 gives top 85 and height 30.
      const std::int32_t bx = round_i32(lx - 4.0 * s);
      const std::int32_t by = round_i32(anchor.y - 0.6 * anchor.font_px - 4.0 * s);
      const std::int32_t bw = std::max(round_i32(tw + 8.0 * s), 1);
      const std::int32_t bh = std::max(round_i32(8.0 * s + 1.2 * anchor.font_px), 1);
      // The fill goes in before the border so that it doesn't cover it.
      if (box)
        list.push(render::FillRect{bx, by, bw, bh, *box});
      if (border)
        list.push(
            render::StrokeRect{bx, by, bw, bh, std::max(round_i32(s * style.box_border_width), 1), *border});
    }
  }
  render::Text text;
  text.text = style.text;
  text.font_family = layout.font_family;
  text.x = static_cast<float>(anchor.x);
  text.y = static_cast<float>(anchor.y);
  text.color = color;
  text.size = static_cast<float>(anchor.font_px);
  text.weight = style.text_weight.value_or(400);
  text.italic = style.text_italic ? 1 : 0;
  text.align = anchor.h_align;
  list.push(std::move(text));
}

void push_text_selection_outline(const ChartEngine& engine, const Drawing& drawing,
                                 std::span<const ScreenPoint> points, double width, double s,
                                 std::uint32_t color, render::CommandList& list) {
  const LabelAnchor anchor = label_anchor(engine, drawing, points, width, s);
  // An empty text drawing has no width to outline, so one font size stands in and the selection
  // stays visible.
  const double tw = drawing.kind == DrawingKind::text && drawing.style.text.empty()
                        ? anchor.font_px
                        : label_text_width(engine, drawing, anchor.font_px);
  const double lx = left_edge(anchor.x, tw, anchor.h_align);
  list.push(render::StrokeRect{round_i32(lx - 6.0 * s), round_i32(anchor.y - 0.6 * anchor.font_px - 6.0 * s),
                               round_i32(tw + 12.0 * s), round_i32(12.0 * s + 1.2 * anchor.font_px),
                               round_i32(2.0 * s), color});
}

// Every failure returns before a point is added, so out is empty whenever the result is false.
bool drawing_points_in_pixels(ChartEngine& engine, std::uint64_t pane, std::uint32_t id, double sx, double sy,
                              std::vector<ScreenPoint>& out) {
  out.clear();
  const Drawing* drawing = engine.find_drawing(id);
  if (drawing == nullptr || drawing->pane_index != pane)
    return false;
  const DrawingScaleContext context = engine.drawing_scale_context(pane, drawing->style.price_scale_id);
  if (!context.valid)
    return false;
  const auto points = engine.cached_drawing_screen_points(*drawing, context);
  if (!points)
    return false;
  for (const ScreenPoint& p : *points)
    out.push_back({p.x * sx, p.y * sy});
  return true;
}

void ChartEngine::build_pane_drawings(std::uint64_t pane, const FrameMetrics& metrics,
                                      render::CommandList& list, std::vector<DrawingRegion>& regions,
                                      ListLengths& preview_start) {
  list.clear();
  regions.clear();
  const double sx = metrics.sx;
  const double sy = metrics.sy;
  const double w = static_cast<double>(metrics.device_width);
  std::vector<ScreenPoint>& device = drawing_scratch_device_;
  const auto to_device = [&](std::span<const ScreenPoint> points) {
    device.clear();
    for (const ScreenPoint& p : points)
      device.push_back({p.x * sx, p.y * sy});
  };
  // Reads the points from the shared device buffer, which must hold this drawing's scaled points
  // before the call. The region stores the command and point ranges added for it, with the end
  // exclusive.
  const auto draw = [&](const Drawing& drawing) {
    DrawingRegion region;
    region.drawing = drawing.id;
    region.commands_start = list.commands.size();
    region.points_start = list.points.size();
    push_drawing_shape(*this, drawing, device, w, sy, list);
    push_drawing_label(*this, drawing, device, w, sy, list);
    region.commands_end = list.commands.size();
    region.points_end = list.points.size();
    regions.push_back(region);
  };

  const DrawingGeometryCache& cache = drawing_geometry_cache;
  // With enough drawings in the pane, only those reported visible are looked up; below the
  // threshold a plain scan over all drawings is used.
  if (pane < cache.pane_buckets.size() && cache.pane_buckets[pane].size() >= DRAWING_CULL_THRESHOLD) {
    // The list lives in the cache's scratch, which the lookups below leave alone.
    const auto ids = visible_drawings(pane, std::nullopt);
    for (const std::uint32_t id : ids) {
      const auto cached = cached_visible_drawing(id);
      if (!cached)
        continue;
      to_device(cached->points);
      draw(*cached->drawing);
    }
  } else {
    for (const Drawing& drawing : drawings) {
      if (drawing.pane_index != pane)
        continue;
      if (!drawing_screen_points(drawing, device))
        continue;
      for (ScreenPoint& p : device)
        p = {p.x * sx, p.y * sy};
      draw(drawing);
    }
  }
  // Taken after the last stored drawing and before any preview, so it separates the part covered
  // by regions from the previews, which get no region.
  preview_start = ListLengths{list.commands.size(), list.points.size()};

  if (brush_stroke_ && brush_pane == pane && brush_samples.size() >= 2) {
    device.clear();
    bool mapped = true;
    for (const DrawingPoint& p : brush_samples) {
      // Samples are mapped through the right price scale. One that cannot be mapped drops the
      // whole stroke for this frame instead of drawing it with a gap.
      const auto at = anchor_to_screen(pane, core::DrawingPriceScale::right, p.logical, p.price);
      if (!at) {
        mapped = false;
        break;
      }
      device.push_back({at->x * sx, at->y * sy});
    }
    if (mapped)
      push_drawing_shape(*this, *brush_stroke_, device, w, sy, list);
  }

  if (placement && placement->pane_index == pane) {
    const Drawing& p = *placement;
    const bool path = p.kind == DrawingKind::path;
    const std::uint64_t needed = drawing_anchor_count(p.kind);
    // A copy, so that adding the preview point leaves the placement's own points alone.
    std::vector<DrawingPoint> anchors = p.points;
    // A path always takes the preview point as its next vertex, other kinds only while they lack
    // anchors. A kind needing 2 with 1 stored is completed by the preview and drawn in full.
    if (placement_preview && (path || anchors.size() < needed))
      anchors.push_back(*placement_preview);
    const bool satisfied = path ? anchors.size() >= 2 : anchors.size() == needed;
    const std::uint32_t k = drawing_marker_contrast(*this);
    if (satisfied) {
      device.clear();
      bool mapped = true;
      for (const DrawingPoint& a : anchors) {
        const auto at = anchor_to_screen(pane, p.style.price_scale_id, a.logical, a.price);
        if (!at) {
          mapped = false;
          break;
        }
        device.push_back({at->x * sx, at->y * sy});
      }
      if (mapped) {
        Drawing copy = snapshot_drawing(p);
        if (copy.kind == DrawingKind::rectangle && copy.style.preview_fill_color)
          copy.style.fill_color = copy.style.preview_fill_color;
        push_drawing_shape(*this, copy, device, w, sy, list);
        if (copy.kind == DrawingKind::rectangle) {
          render::frame_push_rectangle_handles(as_points(device, drawing_scratch_markers_), sy, k,
                                               list.commands);
        } else {
          // Markers go on stored points only; the preview point is last in device and is left out
          // by the count.
          const std::size_t stored = std::min(p.points.size(), device.size());
          render::frame_push_point_markers(
              as_points(std::span(device).first(stored), drawing_scratch_markers_), sy, k, list.commands);
        }
      }
    } else if (anchors.size() == 1) {
      // Too few anchors for a shape, so a single anchor is shown as a marker alone.
      if (const auto at =
              anchor_to_screen(pane, p.style.price_scale_id, anchors[0].logical, anchors[0].price)) {
        const std::array<ScreenPoint, 1> one = {ScreenPoint{at->x * sx, at->y * sy}};
        render::frame_push_point_markers(as_points(one, drawing_scratch_markers_), sy, k, list.commands);
      }
    }
  }
}

// Appends to the list without clearing it. Nothing is added unless the selected drawing still
// exists, belongs to this pane and can be mapped to pixels.
void ChartEngine::build_drawing_overlay(std::uint64_t pane, const FrameMetrics& metrics,
                                        render::CommandList& list) {
  if (!selected_drawing_)
    return;
  const Drawing* drawing = find_drawing(*selected_drawing_);
  if (drawing == nullptr)
    return;
  std::vector<ScreenPoint>& p = drawing_scratch_selection_;
  if (!drawing_points_in_pixels(*this, pane, drawing->id, metrics.sx, metrics.sy, p))
    return;
  const std::uint32_t k = drawing_marker_contrast(*this);
  const double sy = metrics.sy;
  if (drawing->kind == DrawingKind::text) {
    push_text_selection_outline(*this, *drawing, p, static_cast<double>(metrics.device_width), sy,
                                render::HANDLE_COLOR, list);
  } else if (drawing->kind == DrawingKind::rectangle && p.size() == 2) {
    render::frame_push_rectangle_handles(as_points(p, drawing_scratch_markers_), sy, k, list.commands);
  } else if (drawing->kind == DrawingKind::brush && p.size() > 2) {
    // A longer brush stroke is marked only at its two ends, not at each of its points.
    const std::array<ScreenPoint, 2> ends = {p.front(), p.back()};
    render::frame_push_point_markers(as_points(ends, drawing_scratch_markers_), sy, k, list.commands);
  } else {
    render::frame_push_point_markers(as_points(p, drawing_scratch_markers_), sy, k, list.commands);
  }
}

}  // namespace lumetracharts::engine
