// A full-colour embedded SVG (a chart-type icon, an exchange logo, the brand
// mark) shown as a square image in its own colours. The document is
// rasterised once per path, size and display scale into a process-wide cache
// whose lock is held only to look up or insert; on any failure the mark
// falls back to the framework's own image element for the same asset, and
// nothing is cached, so the next frame tries again. Render-once value.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "native_ui/svg_mark_key.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_assets/render_once.hpp"
#include "ui_framework/elements.hpp"

namespace torvelane::native_ui {

struct ColoredSvgMark {
  ui_assets::SharedString path;
  float size = 0.0F;

  ui::Img render(ui::UiWindow& window) &&;
};

inline ui::AnyElement into_element(ColoredSvgMark mark) {
  return ui_assets::render_once(std::move(mark));
}

// Only the first 768 bytes of a document are searched for its width.
inline constexpr std::size_t SVG_MARK_HEADER_BYTES = 768;

// The document's intrinsic width: the value of the first `width="` after
// `<svg` in its header, as a plain decimal number; none when there is none,
// when it does not parse (a unit such as px) or is not positive and finite.
std::optional<float> svg_mark_intrinsic_width(std::span<const std::uint8_t> document);
// The zoom that maps the intrinsic width to size x scale device pixels, and
// never to less than one pixel.
float svg_mark_zoom(float scale, float size, float width);
// The display scale a mark renders at: at least 1, and 1 for NaN.
float svg_mark_effective_scale(float scale);

// The cached image of a key, none on a miss (for tests and diagnostics).
std::shared_ptr<const ui::RenderImage> cached_svg_mark(const ColoredSvgMarkKey& key);
ColoredSvgMarkKey svg_mark_key(const ui_assets::SharedString& path, float size, float scale);

}  // namespace torvelane::native_ui
