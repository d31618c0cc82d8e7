// Points, sizes, rectangles, corner radii and edge widths in f32 pixels. Plain
// values with no allocation; the framework's logical pixels unless a caller
// says device pixels (logical times the window's scale factor).
#pragma once

#include <algorithm>

namespace torvelane::ui {

struct Point {
  float x = 0.0F;
  float y = 0.0F;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  float width = 0.0F;
  float height = 0.0F;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Bounds {
  Point origin;
  Size size;

  static Bounds from_corners(Point top_left, Point bottom_right) {
    return {top_left, {bottom_right.x - top_left.x, bottom_right.y - top_left.y}};
  }
  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width * 0.5F, origin.y + size.height * 0.5F}; }
  bool is_empty() const { return !(size.width > 0.0F) || !(size.height > 0.0F); }
  bool contains(Point p) const { return p.x >= left() && p.x < right() && p.y >= top() && p.y < bottom(); }

  // An empty intersection keeps its origin inside both and has zero size, so
  // anything clipped by it is dropped without special cases.
  Bounds intersect(const Bounds& other) const {
    const float l = std::max(left(), other.left());
    const float t = std::max(top(), other.top());
    const float r = std::min(right(), other.right());
    const float b = std::min(bottom(), other.bottom());
    return {{l, t}, {std::max(r - l, 0.0F), std::max(b - t, 0.0F)}};
  }
  Bounds scaled(float factor) const {
    return {{origin.x * factor, origin.y * factor}, {size.width * factor, size.height * factor}};
  }
  Bounds dilated(float amount) const {
    return {{origin.x - amount, origin.y - amount}, {size.width + 2 * amount, size.height + 2 * amount}};
  }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// 9999 makes pills and circles: radii are clamped to half the shorter side
// when painted.
struct Corners {
  float top_left = 0.0F;
  float top_right = 0.0F;
  float bottom_right = 0.0F;
  float bottom_left = 0.0F;
  static Corners all(float r) { return {r, r, r, r}; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

struct Edges {
  float top = 0.0F;
  float right = 0.0F;
  float bottom = 0.0F;
  float left = 0.0F;
  static Edges all(float w) { return {w, w, w, w}; }
  bool any_positive() const { return top > 0.0F || right > 0.0F || bottom > 0.0F || left > 0.0F; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

}  // namespace torvelane::ui
