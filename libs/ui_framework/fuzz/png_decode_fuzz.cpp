// Decodes arbitrary bytes as PNG: damage must come back as an error value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ui_framework/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = torvelane::ui::decode_png(std::span<const std::uint8_t>(data, size));
  if (image && image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4)
    __builtin_trap();
  return 0;
}
