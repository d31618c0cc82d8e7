/*
 * Converts colours between RGBA, HSLA and packed 32-bit values, with channels and hue as
 * fractions, so a full turn of hue is 1.
 */
#include "ui_framework/color.hpp"

#include <algorithm>
#include <cmath>

namespace torvelane::ui {

Hsla Hsla::from_rgba(Rgba c) {
  const float max = std::max({c.r, c.g, c.b});
  const float min = std::min({c.r, c.g, c.b});
  const float l = (max + min) * 0.5F;
  // Greys have no hue, and returning here also keeps the divisions by d and by the lightness terms
  // below from dividing by zero.
  if (max == min || l <= 0.0F || l >= 1.0F)
    return {0.0F, 0.0F, l, c.a};
  const float d = max - min;
  const float s = l > 0.5F ? d / (2.0F - max - min) : d / (max + min);
  float h = 0.0F;
  if (max == c.r) {
    // Adding 6 keeps the hue from going negative: for (1, 0, 0.5) this gives -0.5 + 6 = 5.5,
    // returned as about 0.917.
    h = (c.g - c.b) / d + (c.g < c.b ? 6.0F : 0.0F);
  } else if (max == c.g) {
    h = (c.b - c.r) / d + 2.0F;
  } else {
    h = (c.r - c.g) / d + 4.0F;
  }
  return {h / 6.0F, s, l, c.a};
}

namespace {
float hue_to_channel(float p, float q, float t) {
  if (t < 0.0F)
    t += 1.0F;
  if (t > 1.0F)
    t -= 1.0F;
  if (t < 1.0F / 6.0F)
    return p + (q - p) * 6.0F * t;
  if (t < 0.5F)
    return q;
  if (t < 2.0F / 3.0F)
    return p + (q - p) * (2.0F / 3.0F - t) * 6.0F;
  return p;
}
}  // namespace

Rgba Hsla::to_rgba() const {
  // Wraps a finite hue into one turn, so -0.25 becomes 0.75; the thirds added below then need at
  // most one correction in hue_to_channel.
  const float hue = h - std::floor(h);
  const float sat = std::clamp(s, 0.0F, 1.0F);
  const float light = std::clamp(l, 0.0F, 1.0F);
  if (sat == 0.0F)
    return {light, light, light, a};
  const float q = light < 0.5F ? light * (1.0F + sat) : light + sat - light * sat;
  const float p = 2.0F * light - q;
  return {hue_to_channel(p, q, hue + 1.0F / 3.0F), hue_to_channel(p, q, hue),
          hue_to_channel(p, q, hue - 1.0F / 3.0F), a};
}

Rgba rgba_from_packed(std::uint32_t rrggbbaa) {
  return {static_cast<float>((rrggbbaa >> 24) & 0xFF) / 255.0F,
          static_cast<float>((rrggbbaa >> 16) & 0xFF) / 255.0F,
          static_cast<float>((rrggbbaa >> 8) & 0xFF) / 255.0F, static_cast<float>(rrggbbaa & 0xFF) / 255.0F};
}

Hsla hsla_from_packed(std::uint32_t rrggbbaa) {
  return Hsla::from_rgba(rgba_from_packed(rrggbbaa));
}

}  // namespace torvelane::ui
