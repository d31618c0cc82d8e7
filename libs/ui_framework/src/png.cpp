/*
 * Converts between tightly packed 8-bit RGBA images and PNG bytes through libpng's simplified API,
 * and saves images to disk. Saving encodes in memory first, so an image that cannot be encoded
 * touches no file. The bytes then go to a uniquely named temporary beside the target, which is
 * renamed over it only after a complete write and close. Failures come back as error values, and
 * the temporary is removed on the way out.
 */
#include "ui_framework/png.hpp"

#include <png.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <system_error>

namespace torvelane::ui {

namespace {
// Decoding refuses images above this many pixels instead of allocating them.
constexpr std::uint64_t MAX_DECODED_PIXELS = 64ULL * 1024 * 1024;

// The random tag is drawn once per process and separates processes; the counter separates calls
// within one. Relaxed ordering is enough because only the uniqueness of each count matters.
std::string unique_temporary_suffix() {
  static const std::uint64_t process_tag = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  static std::atomic<std::uint64_t> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%016llx-%llu.tmp", static_cast<unsigned long long>(process_tag),
                static_cast<unsigned long long>(counter.fetch_add(1, std::memory_order_relaxed)));
  return suffix;
}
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
  // libpng gets a bare pointer and no length, so the buffer must match exactly: a 2 x 3 image
  // needs 24 bytes.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return foundation::fail(PngError::EncodeFailed);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no output buffer this call only reports the size needed; the second call writes the
  // bytes.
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
  // The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32. An 8192 x 8192
  // image is exactly at the limit and passes.
  if (static_cast<std::uint64_t>(png.width) * png.height > MAX_DECODED_PIXELS) {
    png_image_free(&png);
    return foundation::fail(PngError::ImageTooLarge);
  }
  // Reading the header filled in the file's own format; replacing it makes libpng convert to RGBA,
  // and the buffer size below depends on it.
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
  // Two writers of one picture (two test runs, say) must not share a
  // temporary file, and a name planted beforehand must not be written
  // through: the name is new each time and opened only if it does not exist.
  std::filesystem::path temporary = path;
  temporary += unique_temporary_suffix();
  std::FILE* file = std::fopen(temporary.string().c_str(), "wbx");
  if (file == nullptr)
    return foundation::fail(PngError::WriteFailed);
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
  // Buffered data may reach the disk only at close, so a failed close counts as a failed write.
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed)
    std::filesystem::rename(temporary, path, error);
  if (!written || !closed || error) {
    std::filesystem::remove(temporary, error);
    return foundation::fail(PngError::WriteFailed);
  }
  return {};
}

}  // namespace torvelane::ui
