/*
 * Draws the connection dot with its hover card, and the undo and redo buttons for drawings.
 * connection_status_indicator turns the provider, state code and round trip time into text,
 * colours the dot, and hands the text to a tooltip builder, which creates a
 * ConnectionStatusTooltip when it is called. State codes index the label table and select the
 * colour, so both must follow the numbering of ConnectionState. The history buttons hold a weak
 * handle to the surface and call back into it on a click.
 */
#include "workspace_surface/connection_status_indicator.hpp"

#include <array>
#include <limits>

#include "desktop_chrome/control_surface.hpp"
#include "native_ui/control.hpp"
#include "native_ui/palette_colors.hpp"
#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

using native_ui::hsla_from_rgba;

constexpr std::array<std::string_view, 6> STATE_LABELS{"Offline", "Connecting",   "Authenticating",
                                                       "Live",    "Reconnecting", "Stopped"};
// Must stay the index of the Live label, as latency_text compares raw state codes with it.
constexpr std::uint8_t LIVE = 3;
constexpr float ICON_SIZE_OPTION = 24.0F;
constexpr float HISTORY_BUTTON_WIDTH = 32.0F;

}  // namespace

std::string_view connection_state_label(std::uint8_t state) noexcept {
  // A code past the table reads Offline; connection_dot_color gives such a code the danger colour.
  return state < STATE_LABELS.size() ? STATE_LABELS[state] : STATE_LABELS[0];
}

ui::Rgba connection_dot_color(std::uint8_t state, const terminal_ui::DesktopTheme& theme) noexcept {
  switch (state) {
    case 1:
    case 2:
      return theme.primary;
    case 3:
      return theme.bullish;
    case 4:
      return theme.bearish;
    default:
      return theme.danger;
  }
}

std::string latency_text(std::uint8_t state, std::optional<std::uint64_t> round_trip_nanos) {
  // A time measured before the connection left Live is not shown as if it were current.
  if (state != LIVE || !round_trip_nanos)
    return "Measuring\u2026";
  const std::uint64_t millis = *round_trip_nanos / 1'000'000;
  // Truncated, not rounded: 12,345,678 ns gives 12 ms and 123 % 10 = 3 tenths, shown as 12.3 ms
  // RTT.
  const std::uint64_t tenths = (*round_trip_nanos / 100'000) % 10;
  return std::to_string(millis) + "." + std::to_string(tenths) + " ms RTT";
}

ui::Div connection_status_rows(std::string_view label, std::string value,
                               const terminal_ui::DesktopTheme& theme) {
  ui::Div row = ui::div();
  row.flex_row().items_center().gap(ui::rems(1.0F)).style([](ui::Style& s) {
    s.justify = ui::Justify::SpaceBetween;
  });
  ui::Div name = ui::div();
  name.text_size(ui::rems(0.75F))
      .text_color(hsla_from_rgba(theme.text_muted))
      .child(ui::text(std::string(label)));
  ui::Div shown = ui::div();
  shown.text_size(ui::rems(0.75F))
      .text_color(hsla_from_rgba(theme.text_primary))
      .child(ui::text(std::move(value)));
  row.child(std::move(name)).child(std::move(shown));
  return row;
}

ui::AnyElement ConnectionStatusTooltip::render(ui::UiWindow&, ui::EntityContext<ConnectionStatusTooltip>&) {
  ui::Div card = ui::div();
  card.flex_col()
      .gap(ui::rems(0.25F))
      .border(1.0F, hsla_from_rgba(theme.border))
      .rounded(4.0F)
      .bg(hsla_from_rgba(theme.surface));
  card.style([](ui::Style& s) {
    s.min_width = ui::px(CONNECTION_TOOLTIP_MIN_WIDTH);
    s.padding = {ui::rems(0.5F), ui::rems(0.75F), ui::rems(0.5F), ui::rems(0.75F)};
  });
  card.child(connection_status_rows("Provider", provider, theme))
      .child(connection_status_rows("Status", status, theme))
      .child(connection_status_rows("Latency", latency, theme));
  // The padding sits on an outer box without border or background, so it moves the bordered card
  // right and down instead of widening it.
  ui::Div outer = ui::div();
  outer.style([](ui::Style& s) {
    s.padding.left = ui::rems(0.5F);
    s.padding.top = ui::rems(0.5F);
  });
  outer.child(std::move(card));
  return ui::into_element(std::move(outer));
}

ui::AnyView build_connection_status_tooltip(const ConnectionStatusTooltip& values, ui::UiWindow& window) {
  return ui::AnyView(window.app().entities().create<ConnectionStatusTooltip>(values));
}

ui::AnyElement connection_status_indicator(std::uint8_t provider, std::uint8_t state,
                                           std::optional<std::uint64_t> round_trip_nanos,
                                           const terminal_ui::DesktopTheme& theme) {
  // The texts are fixed here and captured by the tooltip closure, so the card shows the values of
  // the render that built this indicator.
  ConnectionStatusTooltip values{std::string(provider_label(provider)),
                                 std::string(connection_state_label(state)),
                                 latency_text(state, round_trip_nanos), theme};
  ui::Div dot = ui::div();
  dot.id(ui::ElementId::named("connection_status_dot"))
      .size(ui::px(CONNECTION_DOT_SIZE), ui::px(CONNECTION_DOT_SIZE))
      .rounded(9999.0F)
      .bg(hsla_from_rgba(connection_dot_color(state, theme)))
      .style([](ui::Style& s) {
        // No growing or shrinking keeps the dot at its set size, and thus round, when the row
        // around it changes width.
        s.flex_grow = 0.0F;
        s.flex_shrink = 0.0F;
        s.flex_basis = ui::auto_length();
      });
  ui::Div container = ui::div();
  container.id(ui::ElementId::numbered_as("connection_status", std::numeric_limits<std::uint64_t>::max()))
      .flex()
      .child(std::move(dot))
      .tooltip([values = std::move(values)](
                   ui::UiWindow& w) { return build_connection_status_tooltip(values, w); },
               native_ui::TOOLTIP_DELAY);
  return ui::into_element(std::move(container));
}

ui::AnyElement drawing_history_button(ui::WeakEntity<WorkspaceSurface> surface, bool redo, bool can_undo,
                                      bool can_redo, const terminal_ui::DesktopTheme& theme) {
  const bool enabled = redo ? can_redo : can_undo;
  native_ui::Control control = native_ui::stateful_div_with_name_id(redo ? "drawing_redo" : "drawing_undo");
  control.set_icon(ui_assets::Icon(redo ? ui_assets::UiIcon::Redo : ui_assets::UiIcon::Undo));
  const std::string_view text = redo ? "Redo drawing edit" : "Undo drawing edit";
  control.accessible_label = std::string(text);
  control.tooltip = native_ui::ControlTooltip{theme, std::string(text), native_ui::TOOLTIP_DELAY};
  control.size = ICON_SIZE_OPTION;
  // A disabled button is also given no click handler below, so it cannot run an edit even if a
  // click reaches it.
  control.set(native_ui::CONTROL_DISABLED, !enabled);
  control.styled([enabled](ui::Style& s) {
    // An icon-only control sizes itself by its icon option; the toolbar's
    // buttons are square at the surface height.
    s.width = s.height = ui::px(HISTORY_BUTTON_WIDTH);
    s.cursor = enabled ? ui::CursorStyle::PointingHand : ui::CursorStyle::OperationNotAllowed;
  });
  if (enabled) {
    // The weak handle lets the surface be destroyed while the button still exists. It is moved
    // into the closure, so surface must not be used after this statement.
    control.on_click = [surface = std::move(surface), redo](const ui::ClickEvent&, ui::UiWindow& window) {
      surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
        if (redo)
          s.redo_drawings(cx);
        else
          s.undo_drawings(cx);
      });
      // Keeps the click from also acting on whatever lies behind the button.
      window.stop_click_propagation();
    };
  }
  return native_ui::into_element(
      desktop_chrome::style_control_surface(std::move(control), theme, false, enabled));
}

}  // namespace torvelane::workspace_surface
