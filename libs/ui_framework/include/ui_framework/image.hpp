// Raster images: RgbaImage is a plain RGBA8 pixel buffer (straight alpha, rows
// top to bottom), what a window's read-back and the PNG codec hand around.
// RenderImage is an immutable, reference-counted image that windows paint;
// its id keys the GPU texture, uploaded once and dropped after the image has
// gone unpainted for a while.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

namespace torvelane::ui {

struct Rgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  Rgba8 pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
};

enum class ImageError : std::uint8_t { EmptyImage, PixelCountMismatch };
std::string_view message(ImageError error);

class RenderImage {
 public:
  // Takes the pixels; refuses an image without pixels or whose buffer is not
  // width * height * 4 bytes long.
  static foundation::Result<std::shared_ptr<const RenderImage>, ImageError> from_rgba(RgbaImage image);

  std::uint64_t id() const { return id_; }
  std::uint32_t width() const { return image_.width; }
  std::uint32_t height() const { return image_.height; }
  const RgbaImage& rgba() const { return image_; }

  RenderImage(std::uint64_t id, RgbaImage image) : id_(id), image_(std::move(image)) {}

 private:
  std::uint64_t id_;
  RgbaImage image_;
};

}  // namespace torvelane::ui
