// PNG encoding and decoding of RgbaImage values (libpng). Decoding takes
// outside bytes and reports damage as an error value; nothing is thrown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "ui_framework/image.hpp"

namespace torvelane::ui {

enum class PngError : std::uint8_t { EncodeFailed, DecodeFailed, WriteFailed, ImageTooLarge };
std::string_view message(PngError error);

foundation::Result<std::vector<std::uint8_t>, PngError> encode_png(const RgbaImage& image);
foundation::Result<RgbaImage, PngError> decode_png(std::span<const std::uint8_t> bytes);
// Writes the file whole or not at all (a temporary file renamed into place).
foundation::Result<void, PngError> write_png(const std::filesystem::path& path, const RgbaImage& image);

}  // namespace torvelane::ui
