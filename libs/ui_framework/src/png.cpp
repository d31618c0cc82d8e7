#include "ui_framework/png.hpp"

#include <png.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

namespace torvelane::ui {

namespace {
// Decoding refuses images above this many pixels instead of allocating them.
constexpr std::uint64_t MAX_DECODED_PIXELS = 64ULL * 1024 * 1024;
}  // namespace

std::string_view message(PngError error) {
  switch (error) {
    case PngError::EncodeFailed:
      return "the image cannot be encoded as PNG";
    case PngError::DecodeFailed:
      return "the bytes are not a readable PNG image";
    case PngError::WriteFailed:
      return "the PNG file cannot be written";
    case PngError::ImageTooLarge:
      return "the PNG image is larger than 64 megapixels";
  }
  return "unknown PNG error";
}

foundation::Result<std::vector<std::uint8_t>, PngError> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return foundation::fail(PngError::EncodeFailed);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return foundation::fail(PngError::EncodeFailed);
  }
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return foundation::fail(PngError::EncodeFailed);
  }
  out.resize(size);
  return out;
}

foundation::Result<RgbaImage, PngError> decode_png(std::span<const std::uint8_t> bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (bytes.empty() || png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
    png_image_free(&png);
    return foundation::fail(PngError::DecodeFailed);
  }
  if (static_cast<std::uint64_t>(png.width) * png.height > MAX_DECODED_PIXELS) {
    png_image_free(&png);
    return foundation::fail(PngError::ImageTooLarge);
  }
  png.format = PNG_FORMAT_RGBA;
  RgbaImage image;
  image.width = png.width;
  image.height = png.height;
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return foundation::fail(PngError::DecodeFailed);
  }
  return image;
}

foundation::Result<void, PngError> write_png(const std::filesystem::path& path, const RgbaImage& image) {
  auto bytes = encode_png(image);
  if (!bytes)
    return foundation::fail(bytes.error());
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!out.good())
      return foundation::fail(PngError::WriteFailed);
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return foundation::fail(PngError::WriteFailed);
  }
  return {};
}

}  // namespace torvelane::ui
