#include "lumetracharts_render/path_building.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::render {

namespace {

constexpr double EPSILON = 1e-9;

// Calls emit(Point) for every point of the interpolated run, in order, so that
// callers can consume a run without materialising it.
template <typename PointAt, typename Emit>
void for_each_interpolated(std::size_t n, PointAt&& at, std::uint8_t line_type, double scale_x,
                           double scale_y, Emit&& emit) {
  if (n == 0) {
    return;
  }
  if (line_type == static_cast<std::uint8_t>(LineType::Stepped)) {
    emit(at(0));
    for (std::size_t i = 1; i < n; ++i) {
      const Point previous = at(i - 1);
      const Point current = at(i);
      emit(Point{current.x, previous.y});
      emit(current);
    }
    return;
  }
  if (line_type != static_cast<std::uint8_t>(LineType::Curved) || n < 3) {
    for (std::size_t i = 0; i < n; ++i) {
      emit(at(i));
    }
    return;
  }
  emit(at(0));
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Point p0 = at(i == 0 ? 0 : i - 1);
    const Point p1 = at(i);
    const Point p2 = at(i + 1);
    const Point p3 = at(std::min(i + 2, n - 1));
    const double length = std::hypot((p2.x - p1.x) * scale_x, (p2.y - p1.y) * scale_y);
    const int samples = std::clamp(ceil_i32(length * 0.25), 1, MAX_CURVE_SAMPLES);
    for (int j = 1; j <= samples; ++j) {
      const double t = static_cast<double>(j) / samples;
      const double t2 = t * t;
      const double t3 = t2 * t;
      const auto axis = [&](double a0, double a1, double a2, double a3) {
        return 0.5 * (2.0 * a1 + (a2 - a0) * t + (2.0 * a0 - 5.0 * a1 + 4.0 * a2 - a3) * t2 +
                      (-a0 + 3.0 * a1 - 3.0 * a2 + a3) * t3);
      };
      emit(Point{axis(p0.x, p1.x, p2.x, p3.x), axis(p0.y, p1.y, p2.y, p3.y)});
    }
  }
}

bool pattern_usable(std::span<const double> pattern) {
  if (pattern.empty()) {
    return false;
  }
  // Written so that NaN fails too.
  return std::all_of(pattern.begin(), pattern.end(), [](double entry) { return entry >= MIN_DASH_ENTRY; });
}

// The walk of every point: the frame builder's runs lie on screen already.
struct Unwindowed {
  static constexpr bool clips = false;
};

// Where a segment from (ax, ay) along the unit direction (ux, uy) lies in the
// window, as distances [t0, t1] within [0, length]; false where it does not.
bool span_in_window(const DashWindow& window, double ax, double ay, double ux, double uy, double length,
                    double& t0, double& t1) {
  t0 = 0.0;
  t1 = length;
  const auto slab = [&](double a, double u, double low, double high) {
    if (u == 0.0) {
      return a >= low && a <= high;
    }
    double enter = (low - a) / u;
    double leave = (high - a) / u;
    if (enter > leave) {
      std::swap(enter, leave);
    }
    t0 = std::max(t0, enter);
    t1 = std::min(t1, leave);
    return t0 <= t1;
  };
  return slab(ax, ux, window.left, window.right) && slab(ay, uy, window.top, window.bottom);
}

struct Windowed {
  static constexpr bool clips = true;
  DashWindow window;
};

// Cuts a stream of points into dashes. The sink sees the current piece grow
// point by point and is told when it is discarded (one point) or finished (two
// or more): add(x, y), discard_single(), finish(count). for_each_point(emit)
// calls emit(Point) for every point of the run. A Windowed walk steps only
// through the parts of segments inside its window and moves the pattern on
// by the length outside, cutting a piece where it leaves the window. The
// walk's state lives in locals, so that the compiler keeps it in registers
// across the sink's stores; as members of an object it went through memory
// on every segment.
template <typename Sink, typename ForEachPoint, typename Window = Unwindowed>
void walk_dashes(std::span<const double> pattern, Sink& sink, ForEachPoint&& for_each_point,
                 const Window& window = {}) {
  std::size_t entry = 0;
  double remaining = pattern.front();
  bool drawn = true;
  bool started = false;
  double previous_x = 0.0;
  double previous_y = 0.0;
  // The open piece ends where the walk stands, so the next drawn step extends it.
  bool at_tip = false;
  std::size_t piece_length = 0;
  std::size_t steps = 0;

  const auto add = [&](double x, double y) {
    sink.add(x, y);
    ++piece_length;
  };
  const auto close_piece = [&] {
    if (piece_length == 1) {
      sink.discard_single();
    } else if (piece_length >= 2) {
      sink.finish(piece_length);
    }
    piece_length = 0;
  };
  const auto next_entry = [&] {
    entry = entry + 1 == pattern.size() ? 0 : entry + 1;
    drawn = !drawn;
    remaining = pattern[entry];
  };
  // Moves the pattern on by a length that is not walked. Drawn and skipped
  // alternate, so an odd pattern repeats only after going round twice.
  const auto skip = [&](double length) {
    at_tip = false;
    if (!(length > 0.0)) {
      return;
    }
    if (length >= remaining) {
      double cycle = 0.0;
      for (const double e : pattern) {
        cycle += e;
      }
      if (pattern.size() % 2 == 1) {
        cycle *= 2.0;
      }
      length = std::fmod(length - remaining, cycle);
      next_entry();
      while (length >= remaining) {
        length -= remaining;
        next_entry();
      }
    }
    remaining -= length;
    if (remaining <= EPSILON) {
      next_entry();
    }
  };
  // Takes the coordinates one by one: handed over as two Points, the compiler
  // spilled them as scalars and reloaded them as one vector, a store-forwarding
  // stall on every segment.
  const auto segment = [&](double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    // hypot only where the squares overflow: it is several times slower and
    // runs once per segment of every dashed run.
    const double squared = dx * dx + dy * dy;
    const double length = std::isfinite(squared) ? std::sqrt(squared) : std::hypot(dx, dy);
    if (!std::isfinite(length)) {
      // The next segment starts somewhere unrelated: its dash is a new piece.
      at_tip = false;
      return;
    }
    if (length < EPSILON) {
      return;
    }
    const double inverse = 1.0 / length;
    double t = 0.0;
    double end = length;
    if constexpr (Window::clips) {
      double t0 = 0.0;
      double t1 = 0.0;
      if (!span_in_window(window.window, ax, ay, dx * inverse, dy * inverse, length, t0, t1)) {
        skip(length);
        return;
      }
      // An end on the window's edge is not cut off by the rounding of the span.
      if (t0 > EPSILON) {
        skip(t0);
        t = t0;
      }
      if (t1 < length - EPSILON) {
        end = t1;
      }
    }
    while (t < end - EPSILON) {
      if (++steps > MAX_DASH_STEPS) {
        return;
      }
      const double step = std::min(remaining, end - t);
      const double t2 = t + step;
      if (!(t2 > t)) {
        // Past 2^53 entries no longer move the position: leave the segment
        // rather than spin on it.
        return;
      }
      if (drawn) {
        if (!at_tip) {
          close_piece();
          add(ax + t * inverse * dx, ay + t * inverse * dy);
        }
        if (t2 >= length) {
          add(bx, by);
        } else {
          add(ax + t2 * inverse * dx, ay + t2 * inverse * dy);
        }
        at_tip = true;
      } else {
        at_tip = false;
      }
      remaining -= step;
      if (remaining <= EPSILON) {
        next_entry();
      }
      t = t2;
    }
    if constexpr (Window::clips) {
      if (end < length) {
        skip(length - t);
      }
    }
  };

  for_each_point([&](Point point) {
    if (steps >= MAX_DASH_STEPS) {
      return;
    }
    if (!started) {
      started = true;
      add(point.x, point.y);
      at_tip = true;
    } else {
      segment(previous_x, previous_y, point.x, point.y);
    }
    previous_x = point.x;
    previous_y = point.y;
  });
  close_piece();
}

struct PieceListSink {
  std::vector<std::vector<Point>>& pieces;
  std::vector<Point> current;

  void add(double x, double y) { current.push_back(Point{x, y}); }
  void discard_single() { current.clear(); }
  void finish(std::size_t) {
    pieces.push_back(std::move(current));
    current.clear();
  }
};

// Pieces one after another in one buffer, with their point counts.
struct FlatPieceSink {
  std::vector<Point>& points;
  std::vector<std::uint32_t>& piece_sizes;

  void add(double x, double y) { points.push_back(Point{x, y}); }
  void discard_single() { points.pop_back(); }
  void finish(std::size_t count) { piece_sizes.push_back(static_cast<std::uint32_t>(count)); }
};

// Writes dash points straight into a point buffer; a discarded point is taken
// back, a finished piece becomes a Polyline over its range.
struct PolylineSink {
  CommandLayer& commands;
  std::vector<PathPoint>& points;
  float width;
  Rgba color;

  void add(double x, double y) { points.push_back(PathPoint{static_cast<float>(x), static_cast<float>(y)}); }
  void discard_single() { points.pop_back(); }
  void finish(std::size_t count) {
    const std::size_t first = points.size() - count;
    commands.emplace_back(
        Polyline{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count), width, color, 0, 0});
  }
};

}  // namespace

void interpolate_line_type(std::span<const Point> run, std::uint8_t line_type, double scale_x, double scale_y,
                           std::vector<Point>& output) {
  output.clear();
  for_each_interpolated(
      run.size(), [&](std::size_t i) { return run[i]; }, line_type, scale_x, scale_y,
      [&](Point point) { output.push_back(point); });
}

std::vector<std::vector<Point>> dash_polyline(std::span<const Point> run, std::span<const double> pattern) {
  std::vector<std::vector<Point>> pieces;
  if (run.size() < 2 || !pattern_usable(pattern)) {
    return pieces;
  }
  PieceListSink sink{pieces, {}};
  walk_dashes(pattern, sink, [&](auto&& emit) {
    for (const Point& point : run) {
      emit(point);
    }
  });
  return pieces;
}

void dash_polyline_in_window(std::span<const Point> run, std::span<const double> pattern,
                             const DashWindow& window, std::vector<Point>& points,
                             std::vector<std::uint32_t>& piece_sizes) {
  points.clear();
  piece_sizes.clear();
  if (run.size() < 2 || !pattern_usable(pattern)) {
    return;
  }
  FlatPieceSink sink{points, piece_sizes};
  walk_dashes(
      pattern, sink,
      [&](auto&& emit) {
        for (const Point& point : run) {
          emit(point);
        }
      },
      Windowed{window});
}

void area_fill_mesh(std::span<const Point> run, double baseline, double scale_x, double scale_y,
                    std::uint8_t line_type, std::vector<AreaVertex>& output) {
  const auto base = static_cast<float>(baseline * scale_y);
  bool have_previous = false;
  AreaVertex previous;
  for_each_interpolated(
      run.size(), [&](std::size_t i) { return run[i]; }, line_type, scale_x, scale_y,
      [&](Point point) {
        const AreaVertex current{static_cast<float>(point.x * scale_x),
                                 static_cast<float>(point.y * scale_y)};
        if (have_previous) {
          output.push_back(previous);
          output.push_back(current);
          output.push_back(AreaVertex{current.x, base});
          output.push_back(previous);
          output.push_back(AreaVertex{current.x, base});
          output.push_back(AreaVertex{previous.x, base});
        }
        previous = current;
        have_previous = true;
      });
}

void frame_push_polyline(CommandLayer& commands, std::vector<PathPoint>& points,
                         std::span<const PathPoint> run, float width, std::uint8_t line_style,
                         std::uint8_t line_type, Rgba color) {
  if (line_style == static_cast<std::uint8_t>(LineStyle::Solid)) {
    const std::size_t first = points.size();
    points.insert(points.end(), run.begin(), run.end());
    commands.emplace_back(Polyline{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(run.size()),
                                   width, color, 0, line_type});
    return;
  }
  const double w = width;
  const double dotted[] = {w, 4.0 * w};
  const double dashed[] = {6.0 * w, 6.0 * w};
  const std::span<const double> pattern = line_style == static_cast<std::uint8_t>(LineStyle::Dotted)
                                              ? std::span<const double>(dotted)
                                              : std::span<const double>(dashed);
  if (run.size() < 2 || !pattern_usable(pattern)) {
    return;
  }
  PolylineSink sink{commands, points, width, color};
  walk_dashes(pattern, sink, [&](auto&& emit) {
    for_each_interpolated(
        run.size(),
        [&](std::size_t i) {
          return Point{run[i].x, run[i].y};
        },
        line_type, 1.0, 1.0, emit);
  });
}

}  // namespace lumetracharts::render
