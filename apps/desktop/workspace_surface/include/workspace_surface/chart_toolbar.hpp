// The toolbar of one chart pane, rebuilt every frame from the pane's surface:
// the connection status, the instrument, timeframe, chart-type and indicator
// selectors, the drawing history buttons and the order-book toggle on the
// left; the theme toggle on the right. Each button is a Control; one that is
// not enabled carries no handler.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::workspace_surface {

class WorkspaceSurface;

// The bits of ChartToolbarRenderArgs::enabled.
inline constexpr std::uint8_t TOOLBAR_INSTRUMENT = 0x01;
inline constexpr std::uint8_t TOOLBAR_TIMEFRAME = 0x02;
inline constexpr std::uint8_t TOOLBAR_ORDER_BOOK = 0x04;
inline constexpr std::uint8_t TOOLBAR_INDICATORS = 0x08;
inline constexpr std::uint8_t TOOLBAR_CHART_TYPE = 0x10;

struct ChartToolbarRenderArgs {
  std::optional<std::uint64_t> round_trip_time;  // nanoseconds
  std::string instrument_label;
  std::string cadence_label;
  std::uint8_t chart_type = 0;
  std::string chart_type_label;
  terminal_ui::DesktopTheme theme;
  bool selection_busy = false;
  bool cadence_busy = false;
  bool can_undo = false;
  bool can_redo = false;
  std::uint8_t provider = 0;
  bool order_book_open = false;
  std::uint8_t connection_status = 0;
  std::uint8_t enabled = 0;
};

// Which controls accept clicks on this surface.
std::uint8_t toolbar_enabled_bits(const WorkspaceSurface& surface);
// The arguments of one frame, read from the surface and the terminal's theme.
ChartToolbarRenderArgs chart_toolbar_args(const WorkspaceSurface& surface,
                                          const terminal_ui::DesktopTheme& theme);

// What the theme toggle does; the terminal's handler.
using ThemeToggleHandler = std::function<void(ui::UiWindow&)>;

ui::AnyElement render_chart_toolbar(ThemeToggleHandler toggle_theme,
                                    const ui::Entity<WorkspaceSurface>& surface, ChartToolbarRenderArgs args);

}  // namespace torvelane::workspace_surface
