/*
 * Wraps a control in an outer div that owns the tooltip, leaving the control itself unchanged. The
 * public functions differ only in the types of control and text they take, and all pass straight
 * to one template. That template gives the container its id, moves the control in as its child and
 * registers a builder that makes the tooltip view on demand.
 */
#include "desktop_chrome/tooltips.hpp"

#include <string>

#include "native_ui/tooltip_view.hpp"

namespace torvelane::desktop_chrome {

namespace {

// E is a Control or a Div here; the body needs only that it can be moved into child().
template <typename E>
ui::AnyElement tooltip_container(E control, std::string_view name, std::string_view text,
                                 const terminal_ui::DesktopTheme& theme) {
  ui::Div container = ui::div();
  // The id joins the caller's name with a fixed number, so the container can use the same name as
  // the control inside it. Two containers with one name would get equal ids, so names should
  // differ within a window.
  container.id(ui::ElementId::numbered_as(name, TOOLTIP_CONTAINER_NUMBER)).flex_row();
  container.child(std::move(control));
  // The builder may run any number of times while its element lives; the
  // text lives with it, in the frame's arena.
  container.tooltip(
      [content = ui::element_string(text), palette = theme](ui::UiWindow& window) {
        // Each run makes a fresh string from the captured content, so the builder can be called
        // again.
        return native_ui::build_tooltip_view(std::string(content), palette, window);
      },
      native_ui::TOOLTIP_DELAY);
  return ui::into_element(std::move(container));
}

}  // namespace

ui::AnyElement with_tooltip_stateful(native_ui::Control control, std::string_view name, std::string text,
                                     const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, text, theme);
}

ui::AnyElement with_tooltip_stateful_str(native_ui::Control control, std::string_view name,
                                         std::string_view text, const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, text, theme);
}

ui::AnyElement with_tooltip_div_str(ui::Div control, std::string_view name, std::string_view text,
                                    const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, text, theme);
}

ui::AnyElement with_tooltip_div(ui::Div control, std::string_view name, std::string_view text,
                                const terminal_ui::DesktopTheme& theme) {
  return tooltip_container(std::move(control), name, text, theme);
}

ui::AnyElement with_tooltip_div(ui::Div control, std::string_view name, std::string text,
                                const terminal_ui::DesktopTheme& theme) {
  // The string parameter ends with this call; the builder uses the text made from it by
  // ui::element_string instead.
  return tooltip_container(std::move(control), name, text, theme);
}

}  // namespace torvelane::desktop_chrome
