// The key of the coloured-mark image cache and its keyed hash: SipHash-1-3
// over the asset path, one 0xFF byte, then the size and scale bit patterns
// as eight little-endian bytes each. The cache draws the two hash keys at
// random once per process, so crafted paths cannot aim at one bucket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui_assets/embedded_assets.hpp"

namespace torvelane::native_ui {

struct ColoredSvgMarkKey {
  ui_assets::SharedString path;
  std::uint64_t size_bits = 0;   // the mark's size, a 32-bit float, zero-extended
  std::uint64_t scale_bits = 0;  // the effective display scale, likewise
  friend bool operator==(const ColoredSvgMarkKey& a, const ColoredSvgMarkKey& b) {
    return a.size_bits == b.size_bits && a.scale_bits == b.scale_bits && *a.path == *b.path;
  }
};

std::uint64_t hash_svg_mark_key(std::uint64_t k0, std::uint64_t k1, const ColoredSvgMarkKey& key);

}  // namespace torvelane::native_ui
