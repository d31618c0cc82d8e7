/*
 * Checks the crosshair icon as pixels: buffer size, white colour with the shape held in alpha,
 * exact alphas at two small sizes, and the clamping of requested sizes. The image id is built from
 * the size actually used, so requests that clamp to the same size share an id.
 */
#include "lumetracharts_render/crosshair_icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumetracharts::render {
namespace {

// Walks the buffer four bytes at a time, expects the first three to be 255 and returns the fourth,
// giving one alpha per pixel in row order.
std::vector<std::uint8_t> alphas(const IconImage& icon) {
  std::vector<std::uint8_t> out;
  const auto& pixels = *icon.pixels;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i], 255);
    EXPECT_EQ(pixels[i + 1], 255);
    EXPECT_EQ(pixels[i + 2], 255);
    out.push_back(pixels[i + 3]);
  }
  return out;
}

TEST(CrosshairIcon, EverySizeExpandsToAWhiteSquare) {
  for (std::uint32_t size = 1; size <= MAX_CROSSHAIR_ICON_SIZE; ++size) {
    SCOPED_TRACE(size);
    const IconImage icon = crosshair_icon(size);
    ASSERT_NE(icon.pixels, nullptr);
    ASSERT_EQ(icon.pixels->size(), std::size_t{size} * size * 4);
    EXPECT_EQ(icon.pixel_width, size);
    EXPECT_EQ(icon.pixel_height, size);
    EXPECT_EQ(icon.image_id, (std::uint64_t{1} << 63) + size);
    const auto a = alphas(icon);
    // Smaller sizes get just the size, colour and id checks.
    if (size >= 12) {
      // The ring touches the edges at their middles, the corners stay empty
      // and the centre cross is drawn.
      EXPECT_EQ(a[0], 0);
      EXPECT_GT(a[size / 2], 0);
      EXPECT_GT(a[(size / 2) * size], 0);
      EXPECT_GT(a[(size / 2) * size + size / 2], 0);
      // Integer division picks a pixel on the diagonal: size 24 gives 7, so row 7, column 7 must
      // be empty.
      const std::uint32_t inside = 3 * size / 10;
      EXPECT_EQ(a[inside * size + inside], 0) << "between ring and cross";
    }
  }
}

TEST(CrosshairIcon, HandTunedSizesAsDrawn) {
  EXPECT_EQ(alphas(crosshair_icon(1)), std::vector<std::uint8_t>{44});
  const std::vector<std::uint8_t> eight{
      0,  0,  43, 85, 85, 43,  0,   0,  0,  110, 84, 41, 41, 84,  110, 0,  43, 84, 0,  46, 47, 0,
      85, 42, 85, 41, 46, 110, 110, 45, 50, 124, 85, 41, 47, 110, 110, 46, 59, 86, 43, 84, 0,  45,
      46, 0,  96, 33, 0,  110, 85,  43, 45, 93,  94, 0,  0,  0,   42,  84, 81, 34, 0,  0};
  EXPECT_EQ(alphas(crosshair_icon(8)), eight);
}

TEST(CrosshairIcon, RequestedSizesAreClampedAndIdsStable) {
  struct Case {
    std::uint32_t requested, used;
  };
  // Zero is raised to 1 and anything above 96 is lowered to 96, while 17 passes unchanged.
  for (const Case& c : {Case{0, 1}, Case{200, 96}, Case{UINT32_MAX, 96}, Case{17, 17}}) {
    SCOPED_TRACE(c.requested);
    const IconImage icon = crosshair_icon(c.requested);
    EXPECT_EQ(icon.pixel_width, c.used);
    EXPECT_EQ(icon.image_id, CROSSHAIR_ICON_ID_BIT | c.used);
  }
  const IconImage a = crosshair_icon(24);
  const IconImage b = crosshair_icon(24);
  // Equal ids must stand for equal pixels, or a cache keyed by id would show the wrong image.
  EXPECT_EQ(a.image_id, b.image_id);
  EXPECT_EQ(*a.pixels, *b.pixels);
}

}  // namespace
}  // namespace lumetracharts::render
