#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "ui_framework/svg.hpp"

namespace torvelane::ui {
namespace {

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
    ASSERT_TRUE(w.paint_svg({{0, 0}, {32, 32}}, icon, green));
  });
  EXPECT_EQ(upright.pixel(4, 4), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(upright.pixel(28, 4), (Rgba8{0, 0, 0, 255}));
  // A quarter turn clockwise (y down) moves the top-left quarter to the top right.
  const auto turned = testing::render("svg_icon_quarter_turn", {32, 32}, 1.0F, [&](Window& w) {
    ASSERT_TRUE(w.paint_svg({{0, 0}, {32, 32}}, icon, green, 0.25F));
  });
  EXPECT_EQ(turned.pixel(28, 4), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(turned.pixel(4, 4), (Rgba8{0, 0, 0, 255}));
}

TEST(SvgIcon, AnUnparseableDocumentIsRefused) {
  const SvgDocument broken(bytes_of("<svg"));
  testing::render("svg_broken", {8, 8}, 1.0F, [&](Window& w) {
    EXPECT_EQ(w.paint_svg({{0, 0}, {8, 8}}, broken, white()).error(), PaintError::SvgRenderFailed);
  });
}

}  // namespace
}  // namespace torvelane::ui
