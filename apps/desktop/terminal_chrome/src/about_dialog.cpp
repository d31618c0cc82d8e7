/*
 * Draws the About card over a scrim that covers its positioned parent, from the update link, theme
 * and listeners as they stand at the call; nothing is kept between calls. The body takes its
 * sentence, colour tone and optional button from about_update_line, so a new update status is
 * handled there and not in the layout. Handlers hold copies of the listeners, so the caller's
 * struct need not outlive the elements. The card stops presses before they get to the scrim, which
 * leaves a left press outside the card as the one that dismisses.
 */
#include "terminal_chrome/about_dialog.hpp"

#include <memory>
#include <utility>

#include "native_ui/colored_svg_mark.hpp"
#include "native_ui/control.hpp"
#include "native_ui/palette_colors.hpp"
#include "ui_assets/embedded_assets.hpp"

namespace torvelane::terminal_chrome {

namespace {

using native_ui::hsla_from_rgba;
using workspace_tabs::UpdateClientLink;
using workspace_tabs::UpdateStatusCode;

constexpr float LOGO_SIZE = 34.0F;
constexpr float CLOSE_SIZE = 24.0F;
constexpr float SYSTEM_LABEL_WIDTH = 112.0F;
constexpr float SHADOW_ALPHA = 0.1F;

ui::Div text_block(std::string text, float rems, ui::Hsla color) {
  ui::Div block = ui::div();
  block.text_size(ui::rems(rems)).text_color(color);
  block.child(ui::text(std::move(text)));
  return block;
}

// Every press stops at `element`; only a left press runs `on_left`.
void stop_every_press(ui::Div& element, std::function<void(ui::UiWindow&)> on_left) {
  // The three handlers share one copy of the callback, which lives as long as one of them does. It
  // may be empty, as it is for the card, hence the test before the call.
  const auto shared = std::make_shared<const std::function<void(ui::UiWindow&)>>(std::move(on_left));
  for (ui::MouseButton button : {ui::MouseButton::Left, ui::MouseButton::Right, ui::MouseButton::Middle}) {
    element.on_mouse_down(button,
                          [shared, button](const ui::MouseDownEvent&, ui::UiWindow& w, ui::EventControl& c) {
                            if (button == ui::MouseButton::Left && *shared)
                              (*shared)(w);
                            // Runs for every button and also when the callback is empty. Without
                            // it a left press on the card would go on to the scrim and dismiss the
                            // dialog.
                            c.stop_propagation();
                          });
  }
}

// Faint leaves the switch instead of returning, so a value outside the enumerators also ends in
// the muted colour.
ui::Hsla tone_color(UpdateStatusTone tone, const terminal_ui::DesktopTheme& theme) {
  switch (tone) {
    case UpdateStatusTone::Up:
      return hsla_from_rgba(theme.bullish);
    case UpdateStatusTone::Danger:
      return hsla_from_rgba(theme.danger);
    case UpdateStatusTone::Faint:
      break;
  }
  return hsla_from_rgba(theme.text_muted);
}

ui::Div header(const terminal_ui::DesktopTheme& theme, const AboutDialogListeners& listeners) {
  ui::Div titles = ui::div();
  titles.flex_col().gap(ui::px(2.0F));
  ui::Div title = text_block("About Torvelane", 1.0F, hsla_from_rgba(theme.text_primary));
  title.style([](ui::Style& s) { s.text.font_weight = 500; });
  titles.child(std::move(title));
  titles.child(
      text_block("Version " + std::string(TERMINAL_VERSION), 0.75F, hsla_from_rgba(theme.text_muted)));

  ui::Div left = ui::div();
  left.flex_row().items_center().gap(ui::px(12.0F));
  left.child(native_ui::ColoredSvgMark{ui_assets::brand_asset_path(ui_assets::BrandLogo::Mark), LOGO_SIZE});
  left.child(std::move(titles));

  native_ui::Control close = native_ui::stateful_div_with_name_id("about_dialog_close");
  close.set_icon(ui_assets::Icon(ui_assets::UiIcon::Cancel));
  close.accessible_label = "Close About";
  close.size = CLOSE_SIZE;
  close.theme = theme;
  // The backdrop is the colour the button lies on: the card's surface_secondary here, the status
  // box's surface for the update button. Change it together with that background.
  close.backdrop = theme.surface_secondary;
  close.styled([](ui::Style& s) {
    s.width = s.height = ui::px(CLOSE_SIZE);
    s.corner_radii = ui::Corners::all(9999.0F);
  });
  // An empty listener leaves on_click unset, since calling an empty std::function would throw.
  if (listeners.close)
    close.on_click = [then = listeners.close](const ui::ClickEvent&, ui::UiWindow& w) { then(w); };

  ui::Div row = ui::div();
  row.flex_row().p(ui::px(16.0F)).style([divider = hsla_from_rgba(theme.border_secondary)](ui::Style& s) {
    s.align_items = ui::Align::Start;
    s.justify = ui::Justify::SpaceBetween;
    s.border_widths.bottom = 1.0F;
    s.border_color = divider;
  });
  row.child(std::move(left));
  row.child(native_ui::into_element(std::move(close)));
  return row;
}

ui::Div body(const std::optional<UpdateClientLink>& update, const terminal_ui::DesktopTheme& theme,
             const AboutDialogListeners& listeners) {
  ui::Div label = text_block("System", 0.875F, hsla_from_rgba(theme.text_muted));
  label.style([](ui::Style& s) {
    s.width = ui::px(SYSTEM_LABEL_WIDTH);
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
  });
  ui::Div value =
      text_block(std::string(about_system_name(update)), 0.875F, hsla_from_rgba(theme.text_primary));
  // The zero basis gives the value all the width left by the fixed label and the 16 px gap. The
  // zero minimum lets it become narrower than its text, so a long system name cannot push the row
  // wider than the card.
  value.style([](ui::Style& s) {
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
    s.min_width = ui::px(0);
    s.text.align = ui::TextAlign::Right;
  });
  ui::Div system = ui::div();
  system.flex_row().gap(ui::px(16.0F)).style([](ui::Style& s) {
    s.align_items = ui::Align::Start;
    s.justify = ui::Justify::SpaceBetween;
  });
  system.child(std::move(label)).child(std::move(value));

  // Worked out once, so that the text, its tone and the button below come from the same status.
  const AboutUpdateLine line = about_update_line(update);
  ui::Div texts = ui::div();
  texts.flex_col().gap(ui::px(2.0F)).style([](ui::Style& s) {
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
    s.min_width = ui::px(0);
  });
  texts.child(text_block("Updates", 0.75F, hsla_from_rgba(theme.text_muted)));
  texts.child(text_block(line.text, 0.875F, tone_color(line.tone, theme)));

  ui::Div status = ui::div();
  status.flex_row()
      .items_center()
      .gap(ui::px(12.0F))
      .rounded(4.0F)
      .bg(hsla_from_rgba(theme.surface))
      .style([](ui::Style& s) {
        s.justify = ui::Justify::SpaceBetween;
        s.margin.top = ui::px(4.0F);
        s.min_height = ui::px(38.0F);
        s.padding.top = s.padding.bottom = ui::px(8.0F);
        s.padding.left = s.padding.right = ui::px(12.0F);
      });
  status.child(std::move(texts));
  if (line.action) {
    native_ui::Control action = native_ui::stateful_div_with_name_id("about_update_action");
    action.set_icon(ui_assets::Icon(ui_assets::UiIcon::Refresh));
    action.label = std::string(update_action_label(*line.action));
    action.theme = theme;
    action.backdrop = theme.surface;
    if (listeners.update_action) {
      // The action is copied because `line` is gone by the time of a click. A click therefore asks
      // for what the button showed when it was drawn, even if the status has changed since.
      action.on_click = [then = listeners.update_action, chosen = *line.action](
                            const ui::ClickEvent&, ui::UiWindow& w) { then(chosen, w); };
    }
    status.child(native_ui::into_element(std::move(action)));
  }

  ui::Div column = ui::div();
  column.flex_col().gap(ui::px(8.0F)).style([](ui::Style& s) {
    // All four sides first, then the top: in the other order the top would go back from 12 to 16
    // px.
    s.padding = ui::EdgeLengths::all(ui::px(16.0F));
    s.padding.top = ui::px(12.0F);
  });
  column.child(std::move(system)).child(std::move(status));
  return column;
}

}  // namespace

// Without a link the line says that updates are unavailable. Initial and Checking leave the switch
// and share the last return, as a code outside the enumerators would. Only Available and Failed
// carry an action, and so only they get a button.
AboutUpdateLine about_update_line(const std::optional<UpdateClientLink>& update) {
  if (!update)
    return {std::string(UPDATE_UNAVAILABLE_TEXT), UpdateStatusTone::Faint, std::nullopt};
  const workspace_tabs::UpdateStatus& status = update->update_status;
  switch (status.code) {
    case UpdateStatusCode::Initial:
    case UpdateStatusCode::Checking:
      break;
    case UpdateStatusCode::UpToDate:
      return {"Torvelane is up to date.", UpdateStatusTone::Up, std::nullopt};
    case UpdateStatusCode::Available:
      // A status text of "2.1" gives "Torvelane 2.1 is available."
      return {"Torvelane " + status.text.value_or("") + " is available.", UpdateStatusTone::Up,
              UpdateAction::UpdateAndRestart};
    case UpdateStatusCode::Failed:
      // Here the status text is the whole line; a missing one gives an empty line, with the retry
      // still offered.
      return {status.text.value_or(""), UpdateStatusTone::Danger, UpdateAction::CheckAgain};
    case UpdateStatusCode::PreparingRestart:
      return {"Preparing update and restart\u2026", UpdateStatusTone::Faint, std::nullopt};
  }
  return {"Checking for updates\u2026", UpdateStatusTone::Faint, std::nullopt};
}

// With a link, the result points into its system_text: it must not be used after `update` is
// changed or destroyed. The body copies it into a string at once.
std::string_view about_system_name(const std::optional<UpdateClientLink>& update) {
  return update ? std::string_view(update->system_text) : ABOUT_DEFAULT_SYSTEM;
}

std::string_view update_action_label(UpdateAction action) noexcept {
  return action == UpdateAction::UpdateAndRestart ? "Update now" : "Retry";
}

ui::AnyElement render_about_dialog(const std::optional<UpdateClientLink>& update,
                                   const terminal_ui::DesktopTheme& theme,
                                   const AboutDialogListeners& listeners) {
  ui::Div card = ui::div();
  card.id(ui::ElementId::named("about_dialog"))
      .flex_col()
      .w(ui::px(ABOUT_CARD_WIDTH))
      .border(1.0F, hsla_from_rgba(theme.border_secondary))
      .rounded(8.0F)
      .bg(hsla_from_rgba(theme.surface_secondary))
      .style([](ui::Style& s) {
        // Keeps the card at ABOUT_CARD_WIDTH in a scrim narrower than that.
        s.flex_shrink = 0.0F;
        const ui::Hsla shadow = ui::black().with_alpha(SHADOW_ALPHA);
        s.shadows = {ui::BoxShadow{{0.0F, 10.0F}, 15.0F, -3.0F, shadow},
                     ui::BoxShadow{{0.0F, 4.0F}, 6.0F, -4.0F, shadow}};
      });
  // Presses inside the card, its padding and header too, stop there.
  stop_every_press(card, {});
  card.child(header(theme, listeners));
  card.child(body(update, theme, listeners));

  ui::Div scrim = ui::div();
  scrim.id(ui::ElementId::named("about_dialog_scrim"))
      .flex()
      .items_center()
      .justify_center()
      .bg(hsla_from_rgba(theme.surface).with_alpha(ABOUT_SCRIM_ALPHA))
      .style([](ui::Style& s) {
        s.position = ui::Position::Absolute;
        s.inset = ui::EdgeLengths::all(ui::px(0));
      });
  // Right and middle presses are stopped here too, though they dismiss nothing.
  stop_every_press(scrim, listeners.dismiss);
  scrim.child(std::move(card));
  return ui::into_element(std::move(scrim));
}

}  // namespace torvelane::terminal_chrome
