/*
 * Sends a small image through write_png and back through decode_png, then checks that unusable
 * input is reported as a PngError. The round trip reads the file itself, so encoding, writing and
 * decoding are tested together. The same checker() image, encoded and cut in half, serves as one
 * of the damaged inputs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ui_framework/png.hpp"

namespace torvelane::ui {
namespace {

RgbaImage checker() {
  RgbaImage image{3, 2, {}};
  // Pixel 3 becomes (120, 135, 7, 150), with four different channels, so a swapped order is
  // noticed. Pixel 0 is (0, 255, 7, 0): its colour under zero alpha would be lost if the pixels
  // were premultiplied on the way.
  for (std::uint32_t i = 0; i < 6; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 40);
    image.pixels.insert(image.pixels.end(),
                        {v, static_cast<std::uint8_t>(255 - v), 7, static_cast<std::uint8_t>(i * 50)});
  }
  return image;
}

TEST(Png, RoundTripsStraightAlphaPixelsThroughAFile) {
  const RgbaImage image = checker();
  const auto path = std::filesystem::path(TORVELANE_TEST_OUTPUT_DIR) / "png_round_trip.png";
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(write_png(path, image).has_value());
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  auto decoded = decode_png(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 3U);
  EXPECT_EQ(decoded->height, 2U);
  EXPECT_EQ(decoded->pixels, image.pixels);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
}

TEST(Png, DamagedBytesAreAnErrorNotACrash) {
  auto bytes = *encode_png(checker());
  struct Case {
    std::string_view name;
    std::vector<std::uint8_t> bytes;
  };
  const Case kCases[] = {
      {"empty", {}},
      {"not a png", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated",
       std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_png(c.bytes).error(), PngError::DecodeFailed);
  }
}

TEST(Png, RefusesToEncodeAnInconsistentImage) {
  // A 4 x 4 image needs 64 bytes at four per pixel; this one holds 10.
  RgbaImage image{4, 4, std::vector<std::uint8_t>(10)};
  EXPECT_EQ(encode_png(image).error(), PngError::EncodeFailed);
  EXPECT_EQ(write_png(std::filesystem::path(TORVELANE_TEST_OUTPUT_DIR) / "never.png", image).error(),
            PngError::EncodeFailed);
}

}  // namespace
}  // namespace torvelane::ui
