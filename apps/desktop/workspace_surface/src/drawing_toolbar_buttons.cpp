/*
 * Builds the square icon buttons of the drawing toolbar. drawing_toolbar_icon_element makes the
 * bare control with its icon, size and surface style; drawing_toolbar_button_element puts the
 * click behaviour, cursor and tooltip on top of it. Whether a button works depends on the run
 * callback alone: an empty one yields a disabled button.
 */
#include "workspace_surface/drawing_toolbar_buttons.hpp"

#include <memory>
#include <string>

#include "desktop_chrome/control_surface.hpp"
#include "desktop_chrome/tooltips.hpp"

namespace torvelane::workspace_surface {

native_ui::Control drawing_toolbar_icon_element(std::string_view id, bool drawing_set, std::uint8_t icon,
                                                float icon_size, const terminal_ui::DesktopTheme& theme,
                                                bool active) {
  native_ui::Control control = native_ui::stateful_div_with_name_id(id);
  if (drawing_set) {
    // An icon number outside the chosen set falls back to icon 0, so the cast below stays within
    // the icon count.
    const auto index = static_cast<std::size_t>(icon) < ui_assets::DRAWING_TOOL_ICON_COUNT ? icon : 0;
    control.set_icon(ui_assets::Icon(
        ui_assets::drawing_tool_icon_asset_path(static_cast<ui_assets::DrawingToolIcon>(index))));
  } else {
    const auto index = static_cast<std::size_t>(icon) < ui_assets::UI_ICON_COUNT ? icon : 0;
    control.set_icon(ui_assets::Icon(static_cast<ui_assets::UiIcon>(index)));
  }
  // The inverse of the share: this size times CONTROL_ICON_SHARE is icon_size again. The box
  // itself is fixed by the style below.
  control.size = icon_size / CONTROL_ICON_SHARE;
  control.set(native_ui::CONTROL_COMPACT);
  control.styled([](ui::Style& s) {
    s.width = s.height = ui::px(DRAWING_BUTTON_SIDE);
    s.corner_radii = ui::Corners::all(DRAWING_BUTTON_RADIUS);
  });
  return desktop_chrome::style_control_surface(std::move(control), theme, active, true);
}

ui::AnyElement drawing_toolbar_button_element(std::string_view id, std::string_view tooltip, float icon_size,
                                              std::uint8_t icon, bool active,
                                              ui::ElementFn<void(ui::UiWindow&)> run,
                                              const terminal_ui::DesktopTheme& theme, bool drawing_set) {
  native_ui::Control control = drawing_toolbar_icon_element(id, drawing_set, icon, icon_size, theme, active);
  // Tested before run is moved into the handler, so an empty function is not stored as a click
  // handler.
  if (run) {
    control.styled([](ui::Style& s) { s.cursor = ui::CursorStyle::PointingHand; });
    // Nothing behind the button sees its click.
    control.on_click = [run = std::move(run)](const ui::ClickEvent&, ui::UiWindow& w) {
      run(w);
      w.stop_click_propagation();
    };
  } else {
    control.set(native_ui::CONTROL_DISABLED);
    control.styled([](ui::Style& s) { s.cursor = ui::CursorStyle::OperationNotAllowed; });
  }
  return desktop_chrome::with_tooltip_stateful_str(std::move(control), id, tooltip, theme);
}

}  // namespace torvelane::workspace_surface
