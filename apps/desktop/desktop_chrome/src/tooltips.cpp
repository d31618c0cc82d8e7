#include "desktop_chrome/tooltips.hpp"

#include <memory>

#include "native_ui/tooltip_view.hpp"
#include "ui_assets/embedded_assets.hpp"

namespace torvelane::desktop_chrome {

namespace {

template <typename E>
ui::AnyElement tooltip_container(E control, std::string_view name, std::string text,
                                 const terminal_ui::DesktopTheme& theme) {
  // The builder may run any number of times; every run shares this text.
  const ui_assets::SharedString shared_text = std::make_shared<const std::string>(std::move(text));
  ui::Div container = ui::div();
  container.id(ui::ElementId::numbered_as(name, TOOLTIP_CONTAINER_NUMBER)).flex_row();
  container.child(std::move(control));
  container.tooltip(
      [shared_text, palette = theme](ui::UiWindow& window) {
        return native_ui::build_tooltip_view(*shared_text, palette, window);
      },
      native_ui::TOOLTIP_DELAY);
  return ui::into_element(std::move(container));
}

}  // namespace

ui::AnyElement with_tooltip_stateful(native_ui::Control control, std::string_view name, std::string text,
                                     const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, std::move(text), theme);
}

ui::AnyElement with_tooltip_stateful_str(native_ui::Control control, std::string_view name,
                                         std::string_view text, const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, std::string(text), theme);
}

ui::AnyElement with_tooltip_div_str(ui::Div control, std::string_view name, std::string_view text,
                                    const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, std::string(text), theme);
}

ui::AnyElement with_tooltip_div(ui::Div control, std::string_view name, std::string_view text,
                                const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, std::string(text), theme);
}

ui::AnyElement with_tooltip_div(ui::Div control, std::string_view name, std::string text,
                                const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, std::move(text), theme);
}

}  // namespace torvelane::desktop_chrome
