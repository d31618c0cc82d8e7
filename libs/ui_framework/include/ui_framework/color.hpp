// Colours and backgrounds. Hsla is the framework's colour; Rgba and packed
// 0xRRGGBBAA values convert to and from it. Colours are straight (not
// premultiplied) alpha in the sRGB space; gradients interpolate in sRGB.
#pragma once

#include <cstdint>

namespace torvelane::ui {

struct Rgba {
  float r = 0.0F;
  float g = 0.0F;
  float b = 0.0F;
  float a = 1.0F;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Hue is a fraction of a full turn; saturation, lightness and alpha are 0..1.
struct Hsla {
  float h = 0.0F;
  float s = 0.0F;
  float l = 0.0F;
  float a = 1.0F;

  static Hsla from_rgba(Rgba c);
  Rgba to_rgba() const;
  Hsla with_alpha(float alpha) const { return {h, s, l, alpha}; }
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

// 0xRRGGBBAA, as the chart's render commands pack them.
Rgba rgba_from_packed(std::uint32_t rrggbbaa);
Hsla hsla_from_packed(std::uint32_t rrggbbaa);

inline Hsla black() {
  return {0.0F, 0.0F, 0.0F, 1.0F};
}
inline Hsla white() {
  return {0.0F, 0.0F, 1.0F, 1.0F};
}
inline Hsla transparent_black() {
  return {0.0F, 0.0F, 0.0F, 0.0F};
}

struct ColorStop {
  Hsla color;
  float percentage = 0.0F;  // 0..1 along the gradient line
  friend bool operator==(const ColorStop&, const ColorStop&) = default;
};

// A solid colour or a two-stop linear gradient. The angle follows CSS: 0
// degrees runs bottom to top, 90 left to right, 180 top to bottom.
struct Background {
  enum class Kind : std::uint8_t { Solid, LinearGradient };
  Kind kind = Kind::Solid;
  Hsla solid = transparent_black();
  float angle_degrees = 180.0F;
  ColorStop stops[2] = {};

  static Background solid_color(Hsla color) { return {Kind::Solid, color, 180.0F, {}}; }
  static Background linear_gradient(float angle_degrees, ColorStop from, ColorStop to) {
    return {Kind::LinearGradient, from.color, angle_degrees, {from, to}};
  }
  bool is_transparent() const {
    return kind == Kind::Solid ? solid.a <= 0.0F : stops[0].color.a <= 0.0F && stops[1].color.a <= 0.0F;
  }
  friend bool operator==(const Background&, const Background&) = default;
};

}  // namespace torvelane::ui
