// SVG documents and their rasteriser (librsvg). An SvgDocument holds the
// document's bytes, shared between copies, and an id that keys rasterised
// masks in a window's atlas. The SvgRenderer rasterises a document in its own
// colours (for images) or as an alpha mask (for glyph-like icons tinted with a
// colour). Parsing and rasterising run on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "ui_framework/image.hpp"

namespace torvelane::ui {

enum class SvgError : std::uint8_t { ParseFailed, NoIntrinsicSize, InvalidSize, RenderFailed };
std::string_view message(SvgError error);

class SvgDocument {
 public:
  explicit SvgDocument(std::vector<std::uint8_t> bytes);
  explicit SvgDocument(std::span<const std::uint8_t> bytes)
      : SvgDocument(std::vector<std::uint8_t>(bytes.begin(), bytes.end())) {}

  std::uint64_t id() const { return id_; }
  std::span<const std::uint8_t> bytes() const { return *bytes_; }

 private:
  std::uint64_t id_;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

class SvgRenderer {
 public:
  // The document at `zoom` times its intrinsic size (rounded up to whole
  // pixels, at least one), in its own colours.
  static foundation::Result<std::shared_ptr<const RenderImage>, SvgError> render(
      std::span<const std::uint8_t> bytes, float zoom);
  // The document scaled to fit `width` x `height` pixels, centred, as an
  // alpha mask of width * height bytes.
  static foundation::Result<std::vector<std::uint8_t>, SvgError> render_mask(
      std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height);
};

}  // namespace torvelane::ui
