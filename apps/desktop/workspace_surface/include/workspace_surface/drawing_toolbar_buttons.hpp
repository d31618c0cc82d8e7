// The icon buttons of the drawing toolbar beside a chart: a compact 32 px
// control with 4 px corners whose icon is drawn at the size asked for, and
// the action button built from a record the terminal's render fills.
//
// Three numberings meet around this toolbar and are kept apart here:
//   chart view tool codes (LumetraChartView::select_drawing_tool):
//     0 cursor, 1 trend line, 2 horizontal line, 3 vertical line,
//     4 horizontal ray, 5 rectangle, 6 path, 7 brush, 8 text;
//   drawing icon indexes (ui_assets::DrawingToolIcon):
//     0 trend line, 1 horizontal line, 2 vertical line, 3 horizontal ray,
//     4 rectangle, 5 path, 6 cursor, 7 brush, 8 text;
//   the chart engine's drawing kinds, which only the chart view maps to.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "native_ui/control.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::workspace_surface {

inline constexpr std::uint8_t DRAWING_TOOL_CODE_COUNT = 9;
// The drawing icon of each chart view tool code.
inline constexpr std::array<ui_assets::DrawingToolIcon, DRAWING_TOOL_CODE_COUNT> DRAWING_ICON_OF_TOOL{
    ui_assets::DrawingToolIcon::Cursor,         ui_assets::DrawingToolIcon::TrendLine,
    ui_assets::DrawingToolIcon::HorizontalLine, ui_assets::DrawingToolIcon::VerticalLine,
    ui_assets::DrawingToolIcon::HorizontalRay,  ui_assets::DrawingToolIcon::Rectangle,
    ui_assets::DrawingToolIcon::Path,           ui_assets::DrawingToolIcon::Brush,
    ui_assets::DrawingToolIcon::Text,
};

inline constexpr float DRAWING_BUTTON_SIDE = 32.0F;
inline constexpr float DRAWING_BUTTON_RADIUS = 4.0F;
// The control draws its icon at this share of its icon size.
inline constexpr float CONTROL_ICON_SHARE = 0.75F;

// `drawing_set` picks the drawing icons, else the UI icons, by `icon`.
native_ui::Control drawing_toolbar_icon_element(std::string_view id, bool drawing_set, std::uint8_t icon,
                                                float icon_size, const terminal_ui::DesktopTheme& theme,
                                                bool active);

template <typename T>
struct DrawingToolbarButton {
  std::string_view id;
  std::string_view tooltip;
  std::function<void(T&, ui::EntityContext<T>&)> action;
  float icon_size = 24.0F;
  std::uint8_t icon = 0;  // a UI icon index
  bool active = false;
  bool enabled = true;
};

// An enabled button runs its action as an update of `target`; a disabled
// one shows the not-allowed cursor, hears nothing and drops the handle. Both
// carry the tooltip. `drawing_set` picks the icon set as for the icon element.
ui::AnyElement drawing_toolbar_button_element(std::string_view id, std::string_view tooltip, float icon_size,
                                              std::uint8_t icon, bool active,
                                              ui::ElementFn<void(ui::UiWindow&)> run,
                                              const terminal_ui::DesktopTheme& theme,
                                              bool drawing_set = false);

template <typename T>
ui::AnyElement drawing_toolbar_action_button(DrawingToolbarButton<T> button, ui::Entity<T> target,
                                             const terminal_ui::DesktopTheme& theme) {
  ui::ElementFn<void(ui::UiWindow&)> run;
  if (button.enabled && button.action) {
    run = [action = std::move(button.action), target = std::move(target)](ui::UiWindow&) {
      target.update([&](T& state, ui::EntityContext<T>& cx) { action(state, cx); });
    };
  }
  return drawing_toolbar_button_element(button.id, button.tooltip, button.icon_size, button.icon,
                                        button.active, std::move(run), theme);
}

}  // namespace torvelane::workspace_surface
