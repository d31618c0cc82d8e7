/*
 * Renders small inline SVG documents along two paths and checks the pixels that come back.
 * SvgRenderer::render turns bytes straight into an image in the document's own colours or returns
 * an SvgError, while Window::paint_svg draws an SvgDocument as an icon in one given colour,
 * optionally turned. The icon tests go through testing::render, which runs a draw callback in a
 * headless window and reads the frame back. Expected positions follow from scaling the viewBox to
 * the painted bounds, with y pointing down.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "test_support.hpp"
#include "ui_framework/svg.hpp"

namespace torvelane::ui {
namespace {

// The span borrows the text's memory, so the text must outlive it; the string literals used here
// live for the whole run.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A 10 x 10 document: red left half, blue right half.
constexpr std::string_view kHalves = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                                     R"(<rect x="0" y="0" width="5" height="10" fill="#ff0000"/>)"
                                     R"(<rect x="5" y="0" width="5" height="10" fill="#0000ff"/></svg>)";

// An icon with ink only in its top-left quarter.
constexpr std::string_view kCornerIcon = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                                         R"(<rect x="0" y="0" width="8" height="8" fill="#000"/></svg>)";

TEST(SvgRenderer, RendersInItsOwnColoursAtAZoom) {
  auto image = SvgRenderer::render(bytes_of(kHalves), 2.0F);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ((*image)->width(), 20U);
  ASSERT_EQ((*image)->height(), 20U);
  // At zoom 2 the colour border moves from x 5 to x 10, so columns 2 and 17 lie well clear of its
  // blended pixels.
  EXPECT_EQ((*image)->rgba().pixel(2, 10), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ((*image)->rgba().pixel(17, 10), (Rgba8{0, 0, 255, 255}));
}

TEST(SvgRenderer, ReportsUnusableDocuments) {
  struct Case {
    std::string_view name;
    std::string_view text;
    float zoom;
    SvgError expected;
  };
  // A zoom of 10000 asks for 100000 pixels a side from the 10 x 10 document and a zoom of 0 asks
  // for none; both count as InvalidSize, though the document itself parses.
  const Case kCases[] = {
      {"not svg", "hello", 1.0F, SvgError::ParseFailed},
      {"empty", "", 1.0F, SvgError::ParseFailed},
      {"no size", R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="1" height="1"/></svg>)", 1.0F,
       SvgError::NoIntrinsicSize},
      {"huge zoom", kHalves, 10000.0F, SvgError::InvalidSize},
      {"zero zoom", kHalves, 0.0F, SvgError::InvalidSize},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto result = SvgRenderer::render(bytes_of(c.text), c.zoom);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST(SvgIcon, IsTintedWithItsColourAndTurnsWithItsRotation) {
  const SvgDocument icon(bytes_of(kCornerIcon));
  const Hsla green = hsla_from_packed(0x00FF00FF);
  const auto upright = testing::render("svg_icon", {32, 32}, 1.0F, [&](Window& w) {
    // ASSERT_TRUE leaves just this lambda when it fails, so render still reads the window back and
    // closes it.
    ASSERT_TRUE(w.paint_svg({{0, 0}, {32, 32}}, icon, green));
  });
  // The 16-unit viewBox fills 32 pixels, so the ink covers x and y from 0 to 16. The black fill
  // comes out green because the tint replaces it; the unpainted window is opaque black.
  EXPECT_EQ(upright.pixel(4, 4), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(upright.pixel(28, 4), (Rgba8{0, 0, 0, 255}));
  // A quarter turn clockwise (y down) moves the top-left quarter to the top right.
  const auto turned = testing::render("svg_icon_quarter_turn", {32, 32}, 1.0F, [&](Window& w) {
    ASSERT_TRUE(w.paint_svg({{0, 0}, {32, 32}}, icon, green, 0.25F));
  });
  EXPECT_EQ(turned.pixel(28, 4), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(turned.pixel(4, 4), (Rgba8{0, 0, 0, 255}));
}

// The upper half of a disc: a curved edge and a straight one.
constexpr std::string_view kHalfDisc = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
                                       R"(<path d="M2 8 A6 6 0 0 1 14 8 Z" fill="#000"/></svg>)";

// Turned by any angle, a half disc keeps its area and the ideal shape's
// pixels: full well inside, empty well outside, and anti-aliased partial
// coverage on both its curved and its straight edge.
TEST(SvgIcon, TurnedIconsKeepSmoothEdgesWhereTheShapeTurnedTo) {
  const SvgDocument icon(bytes_of(kHalfDisc));
  constexpr float kSize = 64.0F;
  // The arc's radius of 6 units in a 16-unit viewBox becomes 64 * 6 / 16 = 24 pixels.
  constexpr float kRadius = kSize * 6.0F / 16.0F;
  for (const float turns : {0.0F, 0.125F, 0.375F}) {
    SCOPED_TRACE(::testing::Message() << turns << " turns");
    const auto image = testing::render("svg_half_disc", {kSize, kSize}, 1.0F, [&](Window& w) {
      ASSERT_TRUE(w.paint_svg({{0, 0}, {kSize, kSize}}, icon, white(), turns));
    });
    // The ink's side of the diameter: up, turned clockwise (y down).
    const float angle = turns * 2.0F * std::numbers::pi_v<float>;
    // With no turn this gives (0, -1), straight up; an eighth of a turn gives about (0.71, -0.71),
    // up and to the right.
    const float ink_x = std::sin(angle);
    const float ink_y = -std::cos(angle);
    float area = 0.0F;
    int edge_pixels = 0;
    int smooth_edge_pixels = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) {
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const float px = static_cast<float>(x) + 0.5F - kSize * 0.5F;
        const float py = static_cast<float>(y) + 0.5F - kSize * 0.5F;
        const float outside_arc = std::hypot(px, py) - kRadius;
        const float outside_diameter = -(px * ink_x + py * ink_y);
        // The half disc is where the disc and a half plane overlap, so the larger of the two
        // signed distances decides. Unturned, pixel (32, 20) has px 0.5 and py -11.5: about -12.5
        // from the arc and -11.5 from the diameter, hence 11.5 pixels inside.
        const float outside = std::max(outside_arc, outside_diameter);
        const float coverage = testing::level(image, x, y);
        area += coverage;
        if (outside <= -1.5F) {
          ASSERT_GE(coverage, 0.9F) << "inside at " << x << "," << y;
        } else if (outside >= 1.5F) {
          ASSERT_LE(coverage, 0.1F) << "outside at " << x << "," << y;
        } else if (std::abs(outside) <= 0.25F) {
          ++edge_pixels;
          smooth_edge_pixels += coverage > 0.1F && coverage < 0.9F ? 1 : 0;
        }
      }
    }
    // Half a disc of radius 24 covers about 905 pixels; the tolerance is 3 percent of that, about
    // 27.
    EXPECT_NEAR(area, std::numbers::pi_v<float> * kRadius * kRadius * 0.5F,
                0.03F * kRadius * kRadius * 1.57F);
    // Guards the ratio below, which would pass with no edge pixels at all. Multiplying both sides
    // keeps the 70 percent rule in whole numbers.
    ASSERT_GT(edge_pixels, 20);
    EXPECT_GE(smooth_edge_pixels * 10, edge_pixels * 7) << smooth_edge_pixels << " of " << edge_pixels;
  }
}

TEST(SvgIcon, AnUnparseableDocumentIsRefused) {
  // Construction reports nothing about the cut-off markup; the error shows up when the icon is
  // painted.
  const SvgDocument broken(bytes_of("<svg"));
  testing::render("svg_broken", {8, 8}, 1.0F, [&](Window& w) {
    EXPECT_EQ(w.paint_svg({{0, 0}, {8, 8}}, broken, white()).error(), PaintError::SvgRenderFailed);
  });
}

}  // namespace
}  // namespace torvelane::ui
