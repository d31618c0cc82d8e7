// Three small render-once components: `Icon`, a monochrome SVG glyph painted
// in one colour; `Loader`, an icon turning once per period; `ThinScrollbar`,
// a narrow display-only indicator of a vertical scroll container's position.
// Callers fill a value for one frame; only the loader's animation clock
// survives, kept by the framework under the loader's id.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ui_assets/embedded_assets.hpp"
#include "ui_assets/render_once.hpp"
#include "ui_framework/elements.hpp"

namespace torvelane::ui_assets {

struct Icon {
  // The caller's adjustments of the glyph's style; its size and colour are
  // set over them.
  std::function<void(ui::Style&)> style;
  std::optional<float> size;      // absent: the current text size
  std::optional<float> rotation;  // a fraction of a full turn
  SharedString path;
  std::optional<ui::Hsla> color;  // absent: the current text colour

  explicit Icon(SharedString asset_path) : path(std::move(asset_path)) {}
  explicit Icon(UiIcon icon) : path(ui_icon_asset_path(icon)) {}
  ui::Div render(ui::UiWindow& window) &&;
};

inline ui::AnyElement into_element(Icon icon) {
  return render_once(std::move(icon));
}

inline constexpr std::chrono::milliseconds LOADER_PERIOD{700};
// A turn in 21 steps is smooth to the eye; each step redraws the window,
// so the loader asks for no more.
inline constexpr std::uint32_t LOADER_FRAMES_PER_SECOND = 30;
inline constexpr std::string_view LOADER_ROTATION_ID = "rotation";

// Turns the loader's icon by the progress, a fraction of a full turn.
Icon loader_rotation_step(Icon element, std::size_t animation_index, float progress);
// The loader's period, repeating with linear progress.
ui::Animation loader_rotation_animation(foundation::Duration period);

struct Loader {
  Icon icon;
  foundation::Duration period = LOADER_PERIOD;
  ui::ElementId id;
  std::optional<ui::Hsla> color;
  float size = 16.0F;

  ui::AnimationElement render(ui::UiWindow& window) &&;
};

inline ui::AnyElement into_element(Loader loader) {
  return render_once(std::move(loader));
}

// The id of a component's part, formed from the component's id and a name.
ui::ElementId child_element_id(const ui::ElementId& parent, std::string_view name);

struct ThumbGeometry {
  float top = 0.0F;
  float length = 0.0F;
  friend bool operator==(const ThumbGeometry&, const ThumbGeometry&) = default;
};

// The thumb of a container `viewport` high that scrolls `max_scroll` and is
// `scrolled` down; none when the content fits.
std::optional<ThumbGeometry> thin_scrollbar_thumb(float viewport, float max_scroll, float scrolled);

inline constexpr float THIN_SCROLLBAR_MIN_THUMB = 18.0F;

struct ThinScrollbar {
  ui::ScrollHandle scroll_handle;
  ui::Hsla thumb_color;

  ui::Div render(ui::UiWindow& window) &&;
};

inline ui::AnyElement into_element(ThinScrollbar bar) {
  return render_once(std::move(bar));
}

}  // namespace torvelane::ui_assets
