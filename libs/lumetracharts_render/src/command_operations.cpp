/*
 * Edits and builds sequences of draw commands: shifts them sideways, appends one command list to
 * another, and emits the handle shapes for points and rectangles. Commands such as Polyline hold
 * no coordinates but indices into a separate point buffer, so appending has to rebase those
 * indices as well. Rectangle handles reuse the point markers for corners and add rounded squares
 * for the edge midpoints.
 */
#include "lumetracharts_render/command_operations.hpp"

#include <array>
#include <type_traits>

#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::render {

namespace {

std::int32_t add_saturating(std::int32_t a, std::int32_t b) {
  // The sum is formed in 64 bits, where two 32-bit values cannot overflow: 2147483647 + 1 is
  // 2147483648 before it is narrowed.
  return saturate_i32(static_cast<std::int64_t>(a) + b);
}

std::uint32_t rebased(std::uint32_t index, std::uint64_t base) {
  // An index past u32 names no point of any buffer; keep it out of range
  // rather than wrapping onto real points.
  const std::uint64_t sum = index + base;
  // With base 100, index 4 becomes 104; with base 10, index 4294967290 sums to 4294967300 and is
  // held at 4294967295.
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

// min/max that keep the first operand when the comparison involves NaN.
double min_first(double a, double b) {
  return b < a ? b : a;
}
double max_first(double a, double b) {
  return b > a ? b : a;
}

// Turns a centre and half a side into the corner and side of a RoundedRect: centre (10, 10) with
// half 5.5 gives a corner at (4.5, 4.5) and a side of 11.
void push_square(CommandLayer& commands, Point centre, double half, double radius, Rgba color) {
  const auto r = static_cast<float>(radius);
  const auto side = static_cast<float>(2.0 * half);
  commands.emplace_back(RoundedRect{{r, r, r, r},
                                    static_cast<float>(centre.x - half),
                                    static_cast<float>(centre.y - half),
                                    side,
                                    side,
                                    color,
                                    0.0f,
                                    color});
}

}  // namespace

// Kinds with integer coordinates saturate at the 32-bit limits, while kinds with float coordinates
// add dx converted to float. Polyline, AreaFill and BandFill match no branch and pass through
// unchanged, since their positions lie in a point buffer that is not passed in here.
void offset_commands_x(std::span<RenderCommand> commands, std::int32_t dx) {
  const auto fdx = static_cast<float>(dx);
  for (RenderCommand& command : commands) {
    command.visit([&](auto& c) {
      using T = std::decay_t<decltype(c)>;
      if constexpr (std::is_same_v<T, FillRect> || std::is_same_v<T, StrokeRect> ||
                    std::is_same_v<T, VerticalLine>) {
        c.x = add_saturating(c.x, dx);
      } else if constexpr (std::is_same_v<T, HorizontalLine>) {
        c.x0 = add_saturating(c.x0, dx);
        c.x1 = add_saturating(c.x1, dx);
      } else if constexpr (std::is_same_v<T, RoundedRect> || std::is_same_v<T, Text>) {
        c.x += fdx;
      } else if constexpr (std::is_same_v<T, Circle>) {
        c.center_x += fdx;
      } else if constexpr (std::is_same_v<T, Triangle>) {
        c.p0.x += fdx;
        c.p1.x += fdx;
        c.p2.x += fdx;
      } else if constexpr (std::is_same_v<T, Image>) {
        c.dest.x += fdx;
      }
    });
  }
}

void frame_extend_layer(const CommandList& source, CommandLayer& commands, std::vector<PathPoint>& points) {
  // Has to be read before the insert, as it is the position at which the first source point will
  // land.
  const std::uint64_t base = points.size();
  points.insert(points.end(), source.points.begin(), source.points.end());
  commands.reserve(commands.size() + source.commands.size());
  for (const RenderCommand& command : source.commands) {
    // Copied straight into place and rebased there: a copy built aside and
    // then moved in meets a store-forwarding stall on every command.
    RenderCommand& copy = commands.emplace_back(command);
    if (auto* polyline = copy.get_if<Polyline>()) {
      polyline->first_point = rebased(polyline->first_point, base);
    } else if (auto* area = copy.get_if<AreaFill>()) {
      area->first_point = rebased(area->first_point, base);
    } else if (auto* band = copy.get_if<BandFill>()) {
      // A band refers to two separate runs of points, so both starts move by the same base.
      band->upper_first_point = rebased(band->upper_first_point, base);
      band->lower_first_point = rebased(band->lower_first_point, base);
    }
  }
}

void frame_push_point_markers(std::span<const Point> points, double pixel_ratio, Rgba inner_color,
                              CommandLayer& commands) {
  const auto outer = static_cast<float>(5.5 * pixel_ratio);
  const auto inner = static_cast<float>(4.0 * pixel_ratio);
  for (const Point& point : points) {
    const auto x = static_cast<float>(point.x);
    const auto y = static_cast<float>(point.y);
    // The larger disc goes in first, so that when commands are drawn in order the inner one covers
    // its middle and leaves a ring. At a pixel ratio of 2 the radii are 11 and 8, a ring 3 wide.
    commands.emplace_back(Circle{x, y, outer, HANDLE_COLOR, 0.0f, HANDLE_COLOR});
    commands.emplace_back(Circle{x, y, inner, inner_color, 0.0f, inner_color});
  }
}

// Takes two opposite corners in either order and ignores any further entries; with fewer than two
// it adds nothing.
void frame_push_rectangle_handles(std::span<const Point> corners, double pixel_ratio, Rgba inner_color,
                                  CommandLayer& commands) {
  if (corners.size() < 2) {
    return;
  }
  const Point a = corners[0];
  const Point b = corners[1];
  // Sorts each axis on its own: (10, 40) and (30, 20) give lo (10, 20) and hi (30, 40), with
  // midpoints mx 20 and my 30.
  const Point lo{min_first(a.x, b.x), min_first(a.y, b.y)};
  const Point hi{max_first(a.x, b.x), max_first(a.y, b.y)};
  const double mx = (lo.x + hi.x) / 2.0;
  const double my = (lo.y + hi.y) / 2.0;
  // Goes round the outline from lo, alternating corner and edge midpoint. The loop below relies on
  // this order, taking even indices as corners.
  const std::array<Point, 8> centres{Point{lo.x, lo.y}, Point{mx, lo.y}, Point{hi.x, lo.y}, Point{hi.x, my},
                                     Point{hi.x, hi.y}, Point{mx, hi.y}, Point{lo.x, hi.y}, Point{lo.x, my}};
  const double radius = 2.0 * pixel_ratio;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    if (i % 2 == 0) {
      frame_push_point_markers(std::span<const Point>(&centres[i], 1), pixel_ratio, inner_color, commands);
    } else {
      // Half sides equal the marker radii, so squares and circles come out equally wide.
      push_square(commands, centres[i], 5.5 * pixel_ratio, radius, HANDLE_COLOR);
      push_square(commands, centres[i], 4.0 * pixel_ratio, radius, inner_color);
    }
  }
}

}  // namespace lumetracharts::render
