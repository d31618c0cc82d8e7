// Lowering of render commands into draw ops and mesh vertices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lumetracharts_render/path_building.hpp"
#include "lumetracharts_render/whole_pixels.hpp"
#include "lumetracharts_render_ui/frame_painter.hpp"
#include "lumetracharts_render_ui/tessellation.hpp"

namespace lumetracharts::render_ui {
namespace {

using namespace render;

Fill solid(Rgba color) {
  return {FILL_SOLID, color, 0};
}

// Callers do their sums in wider types and narrow only here; a float holds whole numbers exactly
// up to 16,777,216.
RectF rect(double x, double y, double width, double height) {
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
          static_cast<float>(height)};
}

// The sum is widened because in 32 bits a first of 4,294,967,295 and a count of 2 would wrap to 1
// and pass.
bool range_inside(std::uint32_t first, std::uint32_t count, std::size_t size) {
  return static_cast<std::uint64_t>(first) + count <= size;
}

// Each channel moved from `top` toward `bottom` by `f`.
Rgba mix(Rgba top, Rgba bottom, double f) {
  // Works on one byte at a time, alpha included. From 0x000000FF to 0xFF0000FF with f = 0.5, the
  // top byte becomes 127.5, rounds to 128 and gives 0x800000FF.
  Rgba out = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const double a = static_cast<double>((top >> shift) & 0xFFu);
    const double b = static_cast<double>((bottom >> shift) & 0xFFu);
    const double channel = std::clamp(std::round(a + (b - a) * f), 0.0, 255.0);
    out |= static_cast<Rgba>(channel) << shift;
  }
  return out;
}

}  // namespace

// Wraps vertices already in the buffer in mesh ops, split at the rasteriser's limit. The limit is
// a multiple of three, so a split never cuts a triangle: 30,000 vertices become pieces of 12,288,
// 12,288 and 5,424. A count below 3, as from a tessellation that appended nothing, gives no op.
void FramePainter::emit_mesh(const Fill& fill, std::uint32_t first, std::uint32_t count) {
  if (count < 3) {
    return;
  }
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t piece = std::min(count - done, MAX_MESH_VERTICES);
    ops_.emplace_back(MeshOp{fill, first + done, piece});
    done += piece;
  }
}

// One routine for both axes: `along` runs from along0 to along1, `across` is
// the line's centre on the other axis.
void FramePainter::lower_line(std::int64_t along0, std::int64_t along1, std::int64_t across,
                              std::int32_t thickness, Rgba color, std::uint8_t line_style, bool horizontal) {
  // No quad of a line of no thickness could be drawn, and its pattern would
  // not advance the walk.
  if (thickness < 1) {
    return;
  }
  // Integer division puts the spare pixel of an even thickness before the centre: at across = 10,
  // a thickness of 3 covers 9 to 11 and one of 4 covers 8 to 11.
  const std::int64_t top = across - thickness / 2;
  // The one place where the axes differ: start and length lie along x for a horizontal line and
  // along y for a vertical one.
  const auto push = [&](std::int64_t start, std::int64_t length) {
    const RectF bounds = horizontal ? rect(static_cast<double>(start), static_cast<double>(top),
                                           static_cast<double>(length), thickness)
                                    : rect(static_cast<double>(top), static_cast<double>(start), thickness,
                                           static_cast<double>(length));
    ops_.emplace_back(QuadOp{solid(color), bounds});
  };
  // A solid line is a single quad whatever its length, so it needs no clipping. The end is
  // exclusive: 10 to 20 is 10 px long.
  if (line_style == static_cast<std::uint8_t>(LineStyle::Solid)) {
    if (along1 - along0 >= 1) {
      push(along0, along1 - along0);
    }
    return;
  }
  if (along1 <= along0) {
    return;
  }
  const double t = thickness;
  // The pattern scales with the thickness, and every style other than solid and dotted is dashed.
  // At a thickness of 2, dots are 2 px with gaps of 8, and dashes 12 px with gaps of 12.
  const double dash = line_style == static_cast<std::uint8_t>(LineStyle::Dotted) ? t : 6.0 * t;
  const double gap = line_style == static_cast<std::uint8_t>(LineStyle::Dotted) ? 4.0 * t : 6.0 * t;
  const auto end = static_cast<double>(along1);
  double p = static_cast<double>(along0);
  bool drawn = true;
  // Dashes the pane's clip hides are not walked: a line anchored far off the
  // pane would otherwise push millions of invisible quads. Every position is
  // a whole number here, so skipping whole periods lands exactly where the
  // walk would have.
  double visible_end = std::numeric_limits<double>::infinity();
  if (walk_clip_.applies()) {
    const double visible_start = horizontal ? walk_clip_.x : walk_clip_.y;
    visible_end = visible_start + (horizontal ? walk_clip_.w : walk_clip_.h);
    const double period = dash + gap;
    // Rounding down lands on the last period that starts at or before the clip's edge, so a dash
    // crossing the edge is kept. With dots of thickness 1 the period is 5: a line from -1003 with
    // the clip at 0 skips 200 periods and resumes at -3. Whole periods also leave `drawn` correct
    // as true.
    if (p + period < visible_start) {
      p += std::floor((visible_start - p) / period) * period;
    }
  }
  // The same bound as the polyline dash walk, for the frame-level list.
  for (std::size_t step = 0; p < end && p < visible_end && step < MAX_DASH_STEPS; ++step) {
    if (drawn) {
      const std::int32_t start = round_i32(p);
      // The last dash is cut at the line's end instead of running past it.
      const std::int32_t stop = round_i32(std::min(p + dash, end));
      // Widened first, since the difference of two 32-bit positions can overflow 32 bits.
      const std::int64_t length = static_cast<std::int64_t>(stop) - start;
      if (length >= 1) {
        push(start, length);
      }
    }
    p += drawn ? dash : gap;
    drawn = !drawn;
  }
}

// Copies the command's points, expands them by line type, then strokes the result whole or dash by
// dash. A range outside the point buffer, or one of fewer than two points, draws nothing.
void FramePainter::lower_polyline(const Polyline& line, std::span<const PathPoint> points) {
  if (!range_inside(line.first_point, line.point_count, points.size()) || line.point_count < 2) {
    return;
  }
  run_scratch_.clear();
  for (const PathPoint& p : points.subspan(line.first_point, line.point_count)) {
    run_scratch_.push_back({p.x, p.y});
  }
  // Done before dashing, so the pattern is measured along the path as drawn and not between the
  // original points.
  interpolate_line_type(run_scratch_, line.line_type, 1.0, 1.0, interpolated_scratch_);
  const Fill fill = solid(line.color);
  // One stroke covers the whole path. A width of 0 or less yields an empty range, which emit_mesh
  // drops.
  if (line.line_style == static_cast<std::uint8_t>(LineStyle::Solid)) {
    const VertexRange range = stroke_run(vertices_, interpolated_scratch_, line.width);
    emit_mesh(fill, range.first, range.count);
    return;
  }
  const double w = line.width;
  const bool dotted = line.line_style == static_cast<std::uint8_t>(LineStyle::Dotted);
  // The same proportions as in lower_line, but in fractions of a pixel: a dashed width of 1.5
  // gives 9 px on and 9 px off.
  const double pattern[] = {dotted ? w : 6.0 * w, dotted ? 4.0 * w : 6.0 * w};
  // The frame-level list has no clip, and its lines are the view's own.
  DashWindow window{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  // The window is the clip grown on each side by the margin, 3 px for a width of 2. A width that
  // is not finite gets no margin, which keeps infinities and NaN out of the window's edges.
  if (walk_clip_.applies()) {
    // Everything a stroke paints lies within half its width and a pixel of
    // fringe of its centre line, so dashes cut this far outside the clip
    // look as if they had been walked on.
    const double margin = std::isfinite(w) ? w / 2.0 + 2.0 : 0.0;
    const auto x = static_cast<double>(walk_clip_.x);
    const auto y = static_cast<double>(walk_clip_.y);
    window = {x - margin, y - margin, x + walk_clip_.w + margin, y + walk_clip_.h + margin};
  }
  dash_polyline_in_window(interpolated_scratch_, pattern, window, dash_scratch_, piece_sizes_scratch_);
  // The dashes lie end to end in one buffer and are told apart only by their sizes: sizes 2 and 3
  // start at points 0 and 2. `first` has to advance even when a dash strokes to nothing, or all
  // later dashes would be misread.
  std::size_t first = 0;
  for (const std::uint32_t size : piece_sizes_scratch_) {
    const VertexRange range =
        stroke_run(vertices_, std::span<const Point>(dash_scratch_).subspan(first, size), line.width);
    emit_mesh(fill, range.first, range.count);
    first += size;
  }
}

// Turns the points and baseline into triangles, then picks the gradient's end colour from the
// height the mesh really covers.
void FramePainter::lower_area(const AreaFill& area, std::span<const PathPoint> points) {
  if (!range_inside(area.first_point, area.point_count, points.size()) || area.point_count < 2) {
    return;
  }
  run_scratch_.clear();
  for (const PathPoint& p : points.subspan(area.first_point, area.point_count)) {
    run_scratch_.push_back({p.x, p.y});
  }
  area_scratch_.clear();
  area_fill_mesh(run_scratch_, area.baseline, 1.0, 1.0, area.line_type, area_scratch_);
  if (area_scratch_.empty()) {
    return;
  }
  // Taken before the append, because the buffer already holds the vertices of earlier commands.
  const auto first = static_cast<std::uint32_t>(vertices_.size());
  // Starting from opposite infinities makes the first real y set both. With this argument order,
  // min and max keep the old value when y is NaN; if every y is NaN the extent is negative
  // infinity and f is 0.
  double min_y = std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
  for (const AreaVertex& v : area_scratch_) {
    vertices_.push_back({0.0F, 1.0F, v.x, v.y});
    min_y = std::min(min_y, static_cast<double>(v.y));
    max_y = std::max(max_y, static_cast<double>(v.y));
  }
  const double extent = max_y - min_y;
  // Below one pixel of height the gradient only goes part of the way, so a
  // sliver is not painted in the full bottom colour. A NaN extent counts as 0.
  const double f = extent > 0.0 ? std::clamp(extent / std::max(extent, 1.0), 0.0, 1.0) : 0.0;
  // A mesh 40 px high has f = 1 and takes the full bottom colour, one of 0.25 px goes a quarter of
  // the way, and a flat one is the top colour throughout.
  Rgba bottom = area.top_color;
  if (f >= 0.99999997) {
    bottom = area.bottom_color;
  } else if (f > 0.0) {
    bottom = mix(area.top_color, area.bottom_color, f);
  }
  emit_mesh({FILL_VERTICAL_GRADIENT, area.top_color, bottom}, first,
            static_cast<std::uint32_t>(vertices_.size() - first));
}

// A bordered rectangle is two filled shapes: the full outline in the border colour, then an inset
// one in the fill colour. The order matters, as the border shape covers the whole area and would
// hide a fill painted before it.
void FramePainter::lower_rounded_rect(const RoundedRect& r) {
  // Written as negations so that a NaN size is refused too.
  if (!(r.width > 0.0F) || !(r.height > 0.0F)) {
    return;
  }
  const std::array<float, 4> corner_radii = r.corner_radii();
  const std::array<double, 4> radii = {corner_radii[0], corner_radii[1], corner_radii[2], corner_radii[3]};
  const auto fill_outline = [&](double x, double y, double w, double h, std::array<double, 4> rr,
                                Rgba color) {
    const auto outline = rounded_rect_path(x, y, w, h, rr);
    const VertexRange range = fan_fill_outline(vertices_, outline);
    emit_mesh(solid(color), range.first, range.count);
  };
  const double x = r.x;
  const double y = r.y;
  const double w = r.width;
  const double h = r.height;
  const float border_width = r.border_width();
  if (border_width > 0.0F) {
    fill_outline(x, y, w, h, radii, r.border_color);
    // The inset stops at half the shorter side, so the inner size cannot turn negative: a border
    // of 4 on a 10 x 6 rectangle insets by 3 and leaves an inner shape of 4 x 0.
    const double i = std::min({static_cast<double>(border_width), w / 2.0, h / 2.0});
    std::array<double, 4> inner = radii;
    for (double& radius : inner) {
      // Shrinking by the inset keeps inner and outer corners concentric: a radius of 5 inside a
      // border of 2 becomes 3, and a radius of 1 becomes a square corner.
      radius = std::max(radius - i, 0.0);
    }
    fill_outline(x + i, y + i, w - 2.0 * i, h - 2.0 * i, inner, r.fill_color);
  } else {
    fill_outline(x, y, w, h, radii, r.fill_color);
  }
}

void FramePainter::push_text(const Text& text) {
  // Skips what could not be seen: no characters, zero alpha in the colour's low byte, or a size
  // that is zero, negative or NaN.
  if (text.text.empty() || (text.color & 0xFFu) == 0 || !(text.size > 0.0F)) {
    return;
  }
  // Offsets are 32-bit: a frame's texts never come near 4 GiB.
  if (text_storage_.size() + text.text.size() + text.font_family.size() >
      std::numeric_limits<std::uint32_t>::max()) {
    return;
  }
  TextOp op;
  // Offsets are kept and not pointers, since a later append may move the storage. With 100 bytes
  // stored, the text "12" takes offset 100 and its family starts at 102.
  op.text_offset = static_cast<std::uint32_t>(text_storage_.size());
  op.text_length = static_cast<std::uint32_t>(text.text.size());
  // Must come before the family's offset is read, which is simply the storage size at that moment.
  text_storage_.append(text.text);
  op.family_offset = static_cast<std::uint32_t>(text_storage_.size());
  op.family_length = static_cast<std::uint32_t>(text.font_family.size());
  text_storage_.append(text.font_family);
  op.x = text.x;
  op.y = text.y;
  op.color = text.color;
  op.size = text.size;
  op.weight = text.weight;
  op.italic = text.italic;
  op.align = text.align;
  ops_.emplace_back(op);
}

// Appends to the draw list in command order and clears nothing, which lets paint call it once per
// layer. Point offsets in the commands index the `points` passed with them. A command with
// unusable values is skipped and the rest go on.
void FramePainter::lower(std::span<const RenderCommand> commands, std::span<const PathPoint> points) {
  for (const RenderCommand& command : commands) {
    switch (command.kind()) {
      case CommandKind::FillRect: {
        const auto& c = *command.get_if<FillRect>();
        if (c.width >= 1 && c.height >= 1) {
          ops_.emplace_back(QuadOp{solid(c.color), rect(c.x, c.y, c.width, c.height)});
        }
        break;
      }
      case CommandKind::StrokeRect: {
        const auto& c = *command.get_if<StrokeRect>();
        // Widened to 64 bits because sums such as x + w or 2 * lw can overflow 32.
        const std::int64_t x = c.x, y = c.y, w = c.width, h = c.height, lw = c.line_width;
        const Fill fill = solid(c.color);
        const auto quad = [&](std::int64_t qx, std::int64_t qy, std::int64_t qw, std::int64_t qh) {
          ops_.emplace_back(QuadOp{fill, rect(static_cast<double>(qx), static_cast<double>(qy),
                                              static_cast<double>(qw), static_cast<double>(qh))});
        };
        // The top and bottom bars stop short of the sides, so a translucent border does not paint
        // its corners twice. A 10 x 6 rectangle with a 1 px line gets bars 8 px wide between two
        // sides 6 px high. When the line fills the whole width only the sides remain.
        if (lw > 0 && w - 2 * lw > 0) {
          quad(x + lw, y, w - 2 * lw, lw);
          quad(x + lw, y + h - lw, w - 2 * lw, lw);
        }
        if (lw >= 1 && h >= 1) {
          quad(x, y, lw, h);
          quad(x + w - lw, y, lw, h);
        }
        break;
      }
      case CommandKind::HorizontalLine: {
        const auto& c = *command.get_if<HorizontalLine>();
        lower_line(c.x0, c.x1, c.y, c.thickness, c.color, c.line_style, true);
        break;
      }
      case CommandKind::VerticalLine: {
        const auto& c = *command.get_if<VerticalLine>();
        // The axes swap here: the line runs along y and is centred on x.
        lower_line(c.y0, c.y1, c.x, c.thickness, c.color, c.line_style, false);
        break;
      }
      case CommandKind::Polyline:
        lower_polyline(*command.get_if<Polyline>(), points);
        break;
      case CommandKind::AreaFill:
        lower_area(*command.get_if<AreaFill>(), points);
        break;
      case CommandKind::BandFill: {
        const auto& c = *command.get_if<BandFill>();
        // Both edges share one count, so each is checked against the buffer from its own first
        // point.
        if (c.point_count < 2 || !range_inside(c.upper_first_point, c.point_count, points.size()) ||
            !range_inside(c.lower_first_point, c.point_count, points.size())) {
          break;
        }
        const auto first = static_cast<std::uint32_t>(vertices_.size());
        const auto v = [](const PathPoint& p) { return PathVertex{0.0F, 1.0F, p.x, p.y}; };
        // Each pair of neighbouring points gives a four-sided strip cut into two triangles along
        // the diagonal a0 to b1, so 5 points make 4 strips and 24 vertices.
        for (std::uint32_t i = 0; i + 1 < c.point_count; ++i) {
          const PathPoint& a0 = points[c.upper_first_point + i];
          const PathPoint& a1 = points[c.upper_first_point + i + 1];
          const PathPoint& b0 = points[c.lower_first_point + i];
          const PathPoint& b1 = points[c.lower_first_point + i + 1];
          vertices_.insert(vertices_.end(), {v(a0), v(b0), v(b1), v(a0), v(b1), v(a1)});
        }
        emit_mesh(solid(c.color), first, static_cast<std::uint32_t>(vertices_.size() - first));
        break;
      }
      case CommandKind::RoundedRect:
        lower_rounded_rect(*command.get_if<RoundedRect>());
        break;
      case CommandKind::Circle: {
        const auto& c = *command.get_if<render::Circle>();
        // The disc goes before the ring, so the border covers the disc's edge.
        if (c.radius > 0.0F) {
          const VertexRange disc = push_disc(vertices_, c.center_x, c.center_y, c.radius);
          emit_mesh(solid(c.fill_color), disc.first, disc.count);
        }
        // The border is centred on the edge, so its outer rim is at radius + border / 2. A circle
        // of radius 0 with a border of 4 still passes, with its rim at 2 px.
        if (c.border_width > 0.0F && c.radius + c.border_width / 2.0F > 0.0F) {
          const VertexRange ring =
              push_circle_border(vertices_, c.center_x, c.center_y, c.radius, c.border_width);
          emit_mesh(solid(c.border_color), ring.first, ring.count);
        }
        break;
      }
      case CommandKind::Triangle: {
        const auto& c = *command.get_if<render::Triangle>();
        const auto first = static_cast<std::uint32_t>(vertices_.size());
        vertices_.insert(vertices_.end(),
                         {PathVertex{0.0F, 1.0F, c.p0.x, c.p0.y}, PathVertex{0.0F, 1.0F, c.p1.x, c.p1.y},
                          PathVertex{0.0F, 1.0F, c.p2.x, c.p2.y}});
        emit_mesh(solid(c.color), first, 3);
        break;
      }
      case CommandKind::GradientRect: {
        const auto& c = *command.get_if<GradientRect>();
        if (c.width > 0.0F && c.height > 0.0F) {
          // A gradient over a plain rectangle needs no mesh; its float coordinates pass through
          // unrounded.
          ops_.emplace_back(QuadOp{{FILL_VERTICAL_GRADIENT, c.top_color, c.bottom_color},
                                   RectF{c.x, c.y, c.width, c.height}});
        }
        break;
      }
      case CommandKind::Text:
        push_text(*command.get_if<Text>());
        break;
      case CommandKind::Image: {
        const auto& c = *command.get_if<render::Image>();
        std::uint64_t bytes = 0;
        // Four bytes a pixel. The product of two 32-bit sizes fits in 64 bits, but four times it
        // may not, and a wrapped value could match a small buffer.
        const bool fits =
            !__builtin_mul_overflow(static_cast<std::uint64_t>(c.pixel_width), c.pixel_height, &bytes) &&
            !__builtin_mul_overflow(bytes, std::uint64_t{4}, &bytes);
        // The buffer must hold exactly the bytes the size calls for, 64 for a 4 x 4 image; longer
        // ones are dropped like shorter ones. The negated comparisons also refuse NaN sizes and
        // opacity.
        if (!(c.dest.width > 0.0F) || !(c.dest.height > 0.0F) || c.pixel_width == 0 || c.pixel_height == 0 ||
            !(c.opacity > 0.0F) || !c.pixels || !fits || c.pixels->size() != bytes) {
          break;
        }
        // Opacity above 1 is capped; zero and below were refused above.
        ops_.emplace_back(ImageOp{c.pixels, c.image_id, c.pixel_width, c.pixel_height,
                                  RectF{c.dest.x, c.dest.y, c.dest.width, c.dest.height},
                                  std::min(c.opacity, 1.0F)});
        break;
      }
    }
  }
}

}  // namespace lumetracharts::render_ui
