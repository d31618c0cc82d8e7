/*
 * Draws a tooltip as a bordered, themed text box inside a padded outer box, and wraps it as a view
 * entity.
 */
#include "native_ui/tooltip_view.hpp"

#include "native_ui/palette_colors.hpp"

namespace torvelane::native_ui {

ui::AnyElement TooltipView::render(ui::UiWindow&, ui::EntityContext<TooltipView>&) {
  ui::Div box = ui::div();
  box.style([&](ui::Style& s) {
    // Caps the width only, so short texts keep a narrow box.
    s.max_width = ui::px(320);
    s.padding = {ui::rems(0.25F), ui::rems(0.5F), ui::rems(0.25F), ui::rems(0.5F)};
    s.border_widths = ui::Edges::all(1.0F);
    s.border_color = hsla_from_rgba(theme.border);
    s.corner_radii = ui::Corners::all(4.0F);
    s.background = ui::Background::solid_color(hsla_from_rgba(theme.surface));
    s.text.font_size = ui::rems(0.75F);
    s.text.color = hsla_from_rgba(theme.text_primary);
  });
  box.child(ui::text(text));
  ui::Div outer = ui::div();
  // The gap at the left and top sits on the outer box, because padding on the inner one would fall
  // inside its border and background.
  outer.style([](ui::Style& s) { s.padding.left = s.padding.top = ui::rems(0.5F); });
  outer.child(std::move(box));
  return ui::into_element(std::move(outer));
}

ui::AnyView build_tooltip_view(std::string text, const terminal_ui::DesktopTheme& theme,
                               ui::UiWindow& window) {
  return ui::AnyView(window.app().entities().create<TooltipView>(TooltipView{std::move(text), theme}));
}

}  // namespace torvelane::native_ui
