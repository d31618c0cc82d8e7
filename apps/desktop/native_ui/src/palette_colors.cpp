/*
 * Converts theme colours to HSL and blends tints into opaque colours. Both blends finish in
 * snap_near_grey, so a slight channel difference does not show up as a hue.
 */
#include "native_ui/palette_colors.hpp"

#include <cmath>

namespace torvelane::native_ui {
namespace {
constexpr float GREY_THRESHOLD = 0.02F;
constexpr float SNAP_THRESHOLD = 0.005F;
constexpr float CHANNEL_EPSILON = 1.0F / 8388608.0F;  // 2^-23
}  // namespace

ui::Hsla hsla_from_rgba(ui::Rgba c) {
  // fmax and fmin let a number win over a NaN.
  const float max = std::fmax(std::fmax(c.r, c.g), c.b);
  const float min = std::fmin(std::fmin(c.r, c.g), c.b);
  const float delta = max - min;
  const auto l = static_cast<float>((static_cast<double>(max) + static_cast<double>(min)) / 2.0);
  // Nearly equal channels make the hue unstable and the divisions below delicate, so (0.50, 0.51,
  // 0.50) becomes plain grey with hue and saturation 0.
  if (delta < GREY_THRESHOLD)
    return {0.0F, 0.0F, l, c.a};
  float s = 0.0F;
  if (l == 0.0F || l == 1.0F)
    s = 0.0F;
  else if (l < 0.5F)
    s = delta / (2.0F * l);
  else
    s = delta / (2.0F - 2.0F * l);
  float h = 0.0F;
  if (std::fabs(max - c.r) <= CHANNEL_EPSILON) {
    h = std::fmod((c.g - c.b) / delta, 6.0F);
    // fmod keeps the sign, so hues just below red wrap round: (1, 0, 0.5) gives -0.5, then 5.5,
    // and finally 5.5 / 6, about 0.917.
    if (h < 0.0F)
      h += 6.0F;
  } else if (std::fabs(max - c.g) <= CHANNEL_EPSILON) {
    h = (c.b - c.r) / delta + 2.0F;
  } else {
    h = (c.r - c.g) / delta + 4.0F;
  }
  return {h / 6.0F, s, l, c.a};
}

ui::Rgba snap_near_grey(ui::Rgba c) {
  const float max = std::fmax(std::fmax(c.r, c.g), c.b);
  const float min = std::fmin(std::fmin(c.r, c.g), c.b);
  // Channels 0.200, 0.203 and 0.200 differ by less than the limit and all become 0.201. Either way
  // the alpha is set to 1.
  if (max - min < SNAP_THRESHOLD) {
    const float m = (c.r + c.g + c.b) / 3.0F;
    return {m, m, m, 1.0F};
  }
  return {c.r, c.g, c.b, 1.0F};
}

ui::Rgba flatten_over(ui::Rgba tint, ui::Rgba backdrop) {
  const float a = tint.a;
  // A tint channel of 1.0 with alpha 0.25 over 0.2 gives 0.25 + 0.15 = 0.4.
  const auto over = [a](float t, float b) { return t * a + b * (1.0F - a); };
  return snap_near_grey({over(tint.r, backdrop.r), over(tint.g, backdrop.g), over(tint.b, backdrop.b), 1.0F});
}

ui::Rgba mix_toward(ui::Rgba base, ui::Rgba other, float share) {
  const auto mix = [share](float b, float o) { return (1.0F - share) * b + share * o; };
  return snap_near_grey({mix(base.r, other.r), mix(base.g, other.g), mix(base.b, other.b), 1.0F});
}

}  // namespace torvelane::native_ui
