// The render of the chrome overlay open on a chart pane: the instrument
// selector, the indicator selector, the timeframe menu with its group
// flyout, the typed-timeframe box and the chart-type menu. It reads the
// surface and builds elements only; every change happens later, in the
// listeners the caller hands in. The sizes are computed from the host's
// layout values and the row counts alone, so no layout pass is needed to
// place a panel or the flyout.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/chart_type_choices.hpp"
#include "workspace_surface/chrome_menu.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

inline constexpr float TIMEFRAME_ROW_HEIGHT = 32.0F;
inline constexpr float TIMEFRAME_GROUP_COLUMN_WIDTH = 168.0F;
inline constexpr float TIMEFRAME_FLYOUT_WIDTH = 136.0F;
inline constexpr float TIMEFRAME_HOVER_BRIDGE = 5.0F;
inline constexpr float CHART_TYPE_MENU_WIDTH = 168.0F;
inline constexpr float TYPED_TIMEFRAME_WIDTH = 300.0F;

// Where the host lets the overlay stand, in logical pixels: the top offset
// of the overlay area and the width and height available.
struct OverlayArea {
  float top = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
};

// min(clamp(W − 16, 320, 896), W), a negative W taken as 0.
float selector_panel_width(float width);
// clamp(min(max(H − T − 16, 0), 704) − reserved, 0, 480): 84 px reserved
// under the instrument selector's header and footer, 80 under the
// indicator selector's.
float selector_list_height(const OverlayArea& area, float reserved);
inline constexpr float INSTRUMENT_LIST_RESERVED = 84.0F;
inline constexpr float INDICATOR_LIST_RESERVED = 80.0F;

struct TimeframeFlyoutGeometry {
  std::size_t position = 0;  // of the hovered group among the groups
  float top = 0.0F;
  float height = 0.0F;
};
struct TimeframeMenuGeometry {
  float width = 0.0F;
  float height = 0.0F;
  float group_column_height = 0.0F;
  std::optional<TimeframeFlyoutGeometry> flyout;
};
// 168 px wide and 32 px a group plus 2; with a hovered group of the
// provider's, 309 px wide and tall enough for the flyout beside its row.
TimeframeMenuGeometry timeframe_menu_geometry(std::uint8_t provider, std::uint8_t hovered_group);

// The stream label of the instrument selector's footer.
std::string instrument_stream_label(const std::vector<WorkspaceSurface::InstrumentRow>& rows,
                                    std::uint8_t provider);

// The overlay of `kind` (0 instrument selector, 1 indicator selector, 2
// timeframe menu, 3 typed timeframe, 4 chart-type menu); an empty element for
// any other kind.
ui::AnyElement render_instrument_selector(const WorkspaceSurface& surface, std::uint8_t kind,
                                          const OverlayArea& area, const terminal_ui::DesktopTheme& theme,
                                          ui::UiWindow& window, const ChromeListeners& listeners);

}  // namespace torvelane::workspace_surface
