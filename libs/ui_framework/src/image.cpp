/*
 * Checks raw RGBA pixels against their stated size and wraps them in a shared, immutable image
 * with an id of its own.
 */
#include "ui_framework/image.hpp"

#include <atomic>
#include <limits>

namespace torvelane::ui {

std::string_view message(ImageError error) {
  switch (error) {
    case ImageError::EmptyImage:
      return "an image needs a width and a height of at least one pixel";
    case ImageError::PixelCountMismatch:
      return "the pixel buffer does not hold width x height RGBA pixels";
  }
  return "unknown image error";
}

foundation::Result<std::shared_ptr<const RenderImage>, ImageError> RenderImage::from_rgba(RgbaImage image) {
  // Ids start at 1, and a rejected image uses none up. Relaxed order is enough because only
  // uniqueness matters.
  static std::atomic<std::uint64_t> next_id{1};
  if (image.width == 0 || image.height == 0)
    return foundation::fail(ImageError::EmptyImage);
  // Widening the first factor makes the whole product 64-bit: 65536 x 65536 x 4 would come out as
  // 0 in 32 bits.
  const std::uint64_t expected = static_cast<std::uint64_t>(image.width) * image.height * 4;
  if (expected > std::numeric_limits<std::size_t>::max() || image.pixels.size() != expected)
    return foundation::fail(ImageError::PixelCountMismatch);
  return std::make_shared<const RenderImage>(next_id.fetch_add(1, std::memory_order_relaxed),
                                             std::move(image));
}

}  // namespace torvelane::ui
