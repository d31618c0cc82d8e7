// The connection status of a chart pane's toolbar: a dot in the colour of the
// connection state whose hover tooltip is a small card naming the provider,
// the state and the measured round-trip time; and the two buttons that undo
// and redo drawing edits on the pane's chart. Rebuilt every frame from the
// toolbar's arguments; the tooltip card lives while it is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::workspace_surface {

class WorkspaceSurface;

inline constexpr float CONNECTION_DOT_SIZE = 7.0F;
inline constexpr float CONNECTION_TOOLTIP_MIN_WIDTH = 190.0F;

// "Offline", "Connecting", "Authenticating", "Live", "Reconnecting",
// "Stopped"; "Offline" for any other code.
std::string_view connection_state_label(std::uint8_t state) noexcept;
// danger, accent, accent, up, down, danger; danger for any other code.
ui::Rgba connection_dot_color(std::uint8_t state, const terminal_ui::DesktopTheme& theme) noexcept;
// "{}.{} ms RTT" (whole milliseconds, then the tenths digit, both rounded
// down) while Live with a measurement, else "Measuring…".
std::string latency_text(std::uint8_t state, std::optional<std::uint64_t> round_trip_nanos);

// "connection_status" with its dot, and the tooltip card on hover.
ui::AnyElement connection_status_indicator(std::uint8_t provider, std::uint8_t state,
                                           std::optional<std::uint64_t> round_trip_nanos,
                                           const terminal_ui::DesktopTheme& theme);

// One label and value row of the card: the label muted at the left, the
// value in the text colour at the right.
ui::Div connection_status_rows(std::string_view label, std::string value,
                               const terminal_ui::DesktopTheme& theme);

// The card the indicator's tooltip shows; never updated while shown.
struct ConnectionStatusTooltip {
  std::string provider;
  std::string status;
  std::string latency;
  terminal_ui::DesktopTheme theme;

  ui::AnyElement render(ui::UiWindow& window, ui::EntityContext<ConnectionStatusTooltip>& cx);
};

ui::AnyView build_connection_status_tooltip(const ConnectionStatusTooltip& values, ui::UiWindow& window);

// "drawing_undo" or "drawing_redo": enabled while its history is not empty;
// a disabled button has no handler.
ui::AnyElement drawing_history_button(ui::WeakEntity<WorkspaceSurface> surface, bool redo, bool can_undo,
                                      bool can_redo, const terminal_ui::DesktopTheme& theme);

}  // namespace torvelane::workspace_surface
