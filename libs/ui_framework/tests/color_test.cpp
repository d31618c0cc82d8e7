/*
 * Checks packed 0xRRGGBBAA colours against known HSLA values, then converts them back and compares
 * the channels.
 */
#include <gtest/gtest.h>

#include "ui_framework/color.hpp"

namespace torvelane::ui {
namespace {

TEST(Color, PackedColoursConvertToHslaAndBack) {
  struct Case {
    std::uint32_t packed;
    Hsla expected;
  };
  // Hue is a fraction of a full turn: for 0x00FF0080, pure green at 120 of 360 degrees gives 1/3,
  // and the alpha byte 0x80 gives 128/255.
  const Case kCases[] = {
      {0xFF0000FF, {0.0F, 1.0F, 0.5F, 1.0F}},
      {0x00FF0080, {1.0F / 3.0F, 1.0F, 0.5F, 128.0F / 255.0F}},
      {0x0000FFFF, {2.0F / 3.0F, 1.0F, 0.5F, 1.0F}},
      {0x808080FF, {0.0F, 0.0F, 128.0F / 255.0F, 1.0F}},  // equal channels: no saturation
      {0x000000FF, {0.0F, 0.0F, 0.0F, 1.0F}},
      {0xFFFFFF00, {0.0F, 0.0F, 1.0F, 0.0F}},
      {0x3E63DDFF, {0.6279F, 0.7004F, 0.5549F, 1.0F}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.packed);
    const Hsla h = hsla_from_packed(c.packed);
    EXPECT_NEAR(h.h, c.expected.h, 1e-3);
    EXPECT_NEAR(h.s, c.expected.s, 1e-3);
    EXPECT_NEAR(h.l, c.expected.l, 1e-3);
    EXPECT_NEAR(h.a, c.expected.a, 1e-6);
    const Rgba back = h.to_rgba();
    // Unpacked directly, not taken from the table, whose four-decimal values would be too coarse
    // for the 1e-5 tolerance.
    const Rgba original = rgba_from_packed(c.packed);
    EXPECT_NEAR(back.r, original.r, 1e-5);
    EXPECT_NEAR(back.g, original.g, 1e-5);
    EXPECT_NEAR(back.b, original.b, 1e-5);
  }
}

}  // namespace
}  // namespace torvelane::ui
