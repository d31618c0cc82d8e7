/*
 * Expands a built-in run-length mask into a square RGBA icon of the requested size. The mask data
 * starts with a table of offsets, and the bytes between two neighbouring offsets are pairs of run
 * length and alpha for one size. Each run is checked as it is expanded, and inconsistent data
 * aborts the program.
 */
#include "lumetracharts_render/crosshair_icon.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "crosshair_icon_masks.hpp"

namespace lumetracharts::render {

namespace {

// The masks are compiled in; a malformed table is a build defect, not input.
[[noreturn]] void built_in_data_defect(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// Reads the k-th table entry as four bytes, lowest first, whatever the byte order of the machine.
std::uint32_t offset_at(std::span<const unsigned char> blob, std::size_t k) {
  const std::size_t at = 4 * k;
  return static_cast<std::uint32_t>(blob[at]) | (static_cast<std::uint32_t>(blob[at + 1]) << 8) |
         (static_cast<std::uint32_t>(blob[at + 2]) << 16) | (static_cast<std::uint32_t>(blob[at + 3]) << 24);
}

}  // namespace

IconImage crosshair_icon(std::uint32_t requested_size) {
  const std::uint32_t size = requested_size == 0 ? 1 : std::min(requested_size, MAX_CROSSHAIR_ICON_SIZE);
  const std::span<const unsigned char> blob = detail::crosshair_icon_masks();
  // Size 1 uses entries 0 and 1, so the table needs one entry more than the largest size.
  const std::uint32_t begin = offset_at(blob, size - 1);
  const std::uint32_t end = offset_at(blob, size);
  if (end < begin || end > blob.size() || (end - begin) % 2 != 0) {
    built_in_data_defect("built-in mask runs");
  }
  const std::size_t pixel_count = static_cast<std::size_t>(size) * size;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>();
  pixels->reserve(pixel_count * 4);
  for (std::uint32_t at = begin; at < end; at += 2) {
    const unsigned count = blob[at];
    const std::uint8_t alpha = blob[at + 1];
    // Checked before writing: a size 2 icon has 4 pixels, so a run of 2 after 3 pixels is
    // rejected.
    if (count == 0 || pixels->size() / 4 + count > pixel_count) {
      built_in_data_defect("built-in mask dimensions");
    }
    for (unsigned i = 0; i < count; ++i) {
      pixels->insert(pixels->end(), {255, 255, 255, alpha});
    }
  }
  // The loop stops overruns; this catches runs that end too early.
  if (pixels->size() != pixel_count * 4) {
    built_in_data_defect("built-in mask dimensions");
  }
  return IconImage{std::move(pixels), CROSSHAIR_ICON_ID_BIT | size, size, size};
}

}  // namespace lumetracharts::render
