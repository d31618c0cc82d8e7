// Known scenes rendered headlessly and checked pixel by pixel; each test
// leaves its PNG in the test output folder.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string_view>

#include "test_support.hpp"
#include "ui_framework/path.hpp"

namespace torvelane::ui {
namespace {

using testing::channel_distance;
using testing::level;
using testing::render;

constexpr Rgba8 RED{255, 0, 0, 255};
constexpr Rgba8 BLUE{0, 0, 255, 255};
constexpr Rgba8 BLACK{0, 0, 0, 255};

Quad solid(Bounds bounds, Hsla color) {
  Quad q;
  q.bounds = bounds;
  q.background = Background::solid_color(color);
  return q;
}

const Hsla kRed = hsla_from_packed(0xFF0000FF);
const Hsla kBlue = hsla_from_packed(0x0000FFFF);
const Hsla kWhite = white();

// The four corners of a red-to-blue gradient quad, by angle and scale: 180
// degrees runs top to bottom, 90 left to right, 0 bottom to top.
TEST(Renderer, GradientQuadCornersFollowItsAngle) {
  struct Case {
    std::string_view name;
    float angle;
    float scale;
    Rgba8 top_left, top_right, bottom_left, bottom_right;
  };
  const Case kCases[] = {
      {"gradient_180", 180.0F, 1.0F, RED, RED, BLUE, BLUE},
      {"gradient_180_2x", 180.0F, 2.0F, RED, RED, BLUE, BLUE},
      {"gradient_90", 90.0F, 1.0F, RED, BLUE, RED, BLUE},
      {"gradient_0", 0.0F, 1.0F, BLUE, BLUE, RED, RED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto image = render(c.name, {64, 64}, c.scale, [&](Window& w) {
      Quad q;
      q.bounds = {{8, 8}, {48, 48}};
      q.background = Background::linear_gradient(c.angle, {kRed, 0.0F}, {kBlue, 1.0F});
      w.paint_quad(q);
    });
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(64 * c.scale));
    const auto px = [&](float x, float y) {
      return image.pixel(static_cast<std::uint32_t>(x * c.scale), static_cast<std::uint32_t>(y * c.scale));
    };
    EXPECT_LE(channel_distance(px(8.5F, 8.5F), c.top_left), 12);
    EXPECT_LE(channel_distance(px(55.5F, 8.5F), c.top_right), 12);
    EXPECT_LE(channel_distance(px(8.5F, 55.5F), c.bottom_left), 12);
    EXPECT_LE(channel_distance(px(55.5F, 55.5F), c.bottom_right), 12);
    const Rgba8 middle = px(32, 32);
    EXPECT_NEAR(middle.r, 128, 12);
    EXPECT_NEAR(middle.b, 128, 12);
    EXPECT_EQ(px(4, 32), BLACK);
    EXPECT_EQ(px(60, 32), BLACK);
  }
}

TEST(Renderer, PillRadiiBordersAndOpacity) {
  const auto image = render("pill_border_opacity", {120, 40}, 1.0F, [](Window& w) {
    Quad pill = solid({{10, 10}, {100, 20}}, kWhite);
    pill.corner_radii = Corners::all(9999);
    pill.border_widths = Edges::all(3);
    pill.border_color = kRed;
    w.paint_quad(pill);
    Quad faint = solid({{0, 0}, {4, 4}}, kWhite);
    faint.opacity = 0.5F;
    w.paint_quad(faint);
  });
  // The corners of the pill's box lie outside its semicircular ends.
  EXPECT_EQ(image.pixel(10, 10), BLACK);
  EXPECT_EQ(image.pixel(109, 29), BLACK);
  // The border is on the edge, the fill inside it.
  EXPECT_LE(channel_distance(image.pixel(60, 11), RED), 8);
  EXPECT_LE(channel_distance(image.pixel(60, 20), Rgba8{255, 255, 255, 255}), 8);
  EXPECT_LE(channel_distance(image.pixel(11, 20), RED), 8);
  EXPECT_NEAR(image.pixel(1, 1).r, 128, 3);
}

TEST(Renderer, NestedMasksClipAPathToTheirIntersection) {
  const auto image = render("clipped_path", {80, 80}, 1.0F, [](Window& w) {
    w.push_content_mask({{10, 10}, {50, 50}});
    w.push_content_mask({{30, 0}, {50, 40}});
    Path path({0, 0});
    const Point solid_st{0, 1};
    ASSERT_TRUE(
        path.push_triangle({Point{0, 0}, Point{80, 0}, Point{80, 80}}, {solid_st, solid_st, solid_st}));
    ASSERT_TRUE(
        path.push_triangle({Point{0, 0}, Point{80, 80}, Point{0, 80}}, {solid_st, solid_st, solid_st}));
    w.paint_path(path, Background::solid_color(kWhite));
    w.pop_content_mask();
    w.pop_content_mask();
  });
  // Inside both masks: x 30..60, y 10..40.
  for (std::uint32_t y = 0; y < 80; ++y) {
    for (std::uint32_t x = 0; x < 80; ++x) {
      const bool inside = x >= 30 && x < 60 && y >= 10 && y < 40;
      ASSERT_EQ(image.pixel(x, y).r, inside ? 255 : 0) << x << "," << y;
    }
  }
}

// A square whose left edge carries a one-pixel band: (0, 0.5) half a pixel
// inside the edge, (0, -0.5) half a pixel outside.
TEST(Renderer, BandVerticesGiveHalfCoverageAtTheTrueEdge) {
  const auto image = render("band_edge", {40, 40}, 1.0F, [](Window& w) {
    Path path({10, 10});
    const Point in{0, 1};
    const Point rim_in{0, 0.5F};
    const Point rim_out{0, -0.5F};
    // Interior from x = 20.5 to 30, the band from x = 19.5 to 20.5: the true
    // edge is at x = 20.
    (void)path.push_triangle({Point{20.5F, 10}, Point{30, 10}, Point{30, 30}}, {in, in, in});
    (void)path.push_triangle({Point{20.5F, 10}, Point{30, 30}, Point{20.5F, 30}}, {in, in, in});
    (void)path.push_triangle({Point{19.5F, 10}, Point{20.5F, 10}, Point{20.5F, 30}},
                             {rim_out, rim_in, rim_in});
    (void)path.push_triangle({Point{19.5F, 10}, Point{20.5F, 30}, Point{19.5F, 30}},
                             {rim_out, rim_in, rim_out});
    w.paint_path(path, Background::solid_color(kWhite));
  });
  // Pixel 19 (centre 19.5) is on the outer rim, pixel 20 (centre 20.5) on the
  // inner rim; the column between them would be the edge itself.
  EXPECT_LE(level(image, 19, 20), 0.02F);
  EXPECT_GE(level(image, 20, 20), 0.98F);
  EXPECT_EQ(image.pixel(25, 20).r, 255);
}

// The filled circle of 24 sectors with its one-pixel fringe, (0, 0) on the
// edge and (1, 0) one pixel out.
void push_circle(Path& path, Point c, float r) {
  const Point solid{0, 1};
  const Point edge{0, 0};
  const Point out{1, 0};
  for (int j = 0; j < 24; ++j) {
    const float a0 = static_cast<float>(j) / 24.0F * 2.0F * std::numbers::pi_v<float>;
    const float a1 = static_cast<float>(j + 1) / 24.0F * 2.0F * std::numbers::pi_v<float>;
    const auto at = [&](float angle, float radius) {
      return Point{c.x + radius * std::cos(angle), c.y + radius * std::sin(angle)};
    };
    (void)path.push_triangle({c, at(a0, r), at(a1, r)}, {solid, solid, solid});
    (void)path.push_triangle({at(a0, r), at(a0, r + 1), at(a1, r + 1)}, {edge, out, out});
    (void)path.push_triangle({at(a0, r), at(a1, r + 1), at(a1, r)}, {edge, out, edge});
  }
}

TEST(Renderer, CircleFringeFadesOverOnePixel) {
  const auto image = render("circle_fringe", {64, 64}, 1.0F, [](Window& w) {
    Path path({32, 32});
    push_circle(path, {32, 32}, 20);
    w.paint_path(path, Background::solid_color(kWhite));
  });
  // Along the horizontal through the centre, pixel centres at distance
  // 18.5 (inside), 20.5 (inside the fringe) and 21.5 (beyond it).
  EXPECT_EQ(image.pixel(50, 32).r, 255);
  const float fringe = level(image, 52, 32);
  EXPECT_GT(fringe, 0.1F);
  EXPECT_LT(fringe, 0.5F);
  EXPECT_LE(level(image, 53, 32), 0.02F);
  // Round: the same coverage at the same distance on the diagonal.
  const auto d = static_cast<std::uint32_t>(32 + 18.5F / std::numbers::sqrt2_v<float>);
  EXPECT_EQ(image.pixel(d, d).r, 255);
  EXPECT_EQ(image.pixel(10, 10).r, 0);
}

TEST(Renderer, OverlappingTrianglesOfOnePathDoNotDoubleTheirColour) {
  const auto image = render("translucent_overlap", {40, 40}, 1.0F, [](Window& w) {
    Path path({0, 0});
    const Point s{0, 1};
    (void)path.push_triangle({Point{0, 0}, Point{40, 0}, Point{0, 40}}, {s, s, s});
    (void)path.push_triangle({Point{0, 0}, Point{40, 0}, Point{40, 40}}, {s, s, s});
    w.paint_path(path, Background::solid_color(kWhite.with_alpha(0.5F)));
  });
  // (30, 5) lies in both triangles, (5, 30) in one only: same level.
  EXPECT_NEAR(image.pixel(30, 5).r, 128, 2);
  EXPECT_NEAR(image.pixel(5, 30).r, 128, 2);
}

// The path atlas is at least 1024 px a side and grows to the window: a path
// spanning a wider window must still find room with its padding.
TEST(Renderer, PathSpanningAWindowWiderThanTheSmallestAtlasPaints) {
  constexpr float kWidth = 1100.0F;
  const auto image = render("path_full_width", {kWidth, 20}, 1.0F, [&](Window& w) {
    Path path({0, 5});
    const Point s{0, 1};
    (void)path.push_triangle({Point{0, 5}, Point{kWidth, 5}, Point{kWidth, 15}}, {s, s, s});
    (void)path.push_triangle({Point{0, 5}, Point{kWidth, 15}, Point{0, 15}}, {s, s, s});
    w.paint_path(path, Background::solid_color(kRed));
  });
  for (const std::uint32_t x : {2U, 550U, 1097U})
    EXPECT_LE(channel_distance(image.pixel(x, 10), RED), 12) << "x = " << x;
}

TEST(Renderer, PathGradientFollowsThePathBounds) {
  const auto image = render("path_gradient", {40, 60}, 1.0F, [](Window& w) {
    Path path({0, 10});
    const Point s{0, 1};
    (void)path.push_triangle({Point{0, 10}, Point{40, 10}, Point{40, 50}}, {s, s, s});
    (void)path.push_triangle({Point{0, 10}, Point{40, 50}, Point{0, 50}}, {s, s, s});
    w.paint_path(path, Background::linear_gradient(180.0F, {kRed, 0.0F}, {kBlue, 1.0F}));
  });
  EXPECT_LE(channel_distance(image.pixel(20, 10), RED), 12);
  EXPECT_LE(channel_distance(image.pixel(20, 49), BLUE), 12);
}

TEST(Renderer, ShadowDarkensAroundItsBoxAndFadesAway) {
  const auto image = render("shadow", {100, 100}, 1.0F, [](Window& w) {
    const Bounds box{{30, 30}, {40, 40}};
    const BoxShadow shadows[] = {{{0, 0}, 12, 0, kWhite}, {{4, 4}, 0, 0, kRed}};
    w.paint_shadows(box, Corners::all(4), shadows);
  });
  // The blurred white shadow: bright inside, fading with distance outside.
  EXPECT_GT(level(image, 50, 50), 0.9F);
  const float near_edge = level(image, 26, 50);
  const float far = level(image, 16, 50);
  EXPECT_GT(near_edge, far);
  EXPECT_GT(near_edge, 0.1F);
  EXPECT_LT(level(image, 2, 50), 0.02F);
  // The hard red shadow is drawn over it, offset by (4, 4).
  EXPECT_EQ(image.pixel(66, 72), RED);
}

// Across a straight edge of a box much larger than its blur, a shadow's
// level is the Gaussian's integral: 0.5 * erfc(d / (sigma * sqrt 2)) at a
// distance d outside the edge, with sigma half the blur radius, in device
// pixels at every scale.
TEST(Renderer, ShadowEdgeFollowsTheGaussianProfile) {
  for (const float scale : {1.0F, 2.0F}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    constexpr float kBlur = 16.0F;
    const Bounds box{{60, 20}, {120, 160}};
    const auto image = render("shadow_profile", {200, 200}, scale, [&](Window& w) {
      const BoxShadow shadow[] = {{{0, 0}, kBlur, 0, kWhite}};
      w.paint_shadows(box, Corners::all(0), shadow);
    });
    const float sigma = kBlur * 0.5F * scale;
    const auto row = static_cast<std::uint32_t>(100 * scale);
    for (const float sigmas : {-2.0F, -1.0F, -0.5F, 0.0F, 0.5F, 1.0F, 2.0F, 3.0F}) {
      // The pixel whose centre lies nearest `sigmas` sigmas outside the left edge.
      const float edge = box.origin.x * scale;
      const auto x = static_cast<std::uint32_t>(std::floor(edge - sigmas * sigma));
      const float d = edge - (static_cast<float>(x) + 0.5F);
      const float expected = 0.5F * std::erfc(d / (sigma * std::numbers::sqrt2_v<float>));
      SCOPED_TRACE(::testing::Message() << sigmas << " sigma outside, pixel " << x);
      EXPECT_NEAR(level(image, x, row), expected, 0.025F);
    }
  }
}

TEST(Renderer, ImagesPaintTheirPixelsScaledIntoBounds) {
  RgbaImage pixels{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0}};
  auto image_ref = RenderImage::from_rgba(pixels);
  ASSERT_TRUE(image_ref.has_value());
  const auto image = render("image", {40, 40}, 1.0F, [&](Window& w) {
    ASSERT_TRUE(w.paint_image({{0, 0}, {40, 40}}, {}, *image_ref).has_value());
  });
  EXPECT_LE(channel_distance(image.pixel(2, 2), RED), 4);
  EXPECT_LE(channel_distance(image.pixel(37, 2), Rgba8{0, 255, 0, 255}), 4);
  EXPECT_LE(channel_distance(image.pixel(2, 37), BLUE), 4);
  // The transparent pixel leaves the black window showing.
  EXPECT_LE(channel_distance(image.pixel(37, 37), BLACK), 4);
}

}  // namespace
}  // namespace torvelane::ui
