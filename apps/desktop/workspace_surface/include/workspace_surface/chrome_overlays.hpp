// The chrome overlays a chart pane shows one at a time over its chart (the
// instrument selector, the indicator selector, the timeframe menu with its
// group flyout, the typed-timeframe overlay and the chart-type menu), and the
// two delays of their state machine. The state itself and the operations
// that change it are WorkspaceSurface's (open_chrome_overlay,
// close_chrome_overlay, hover_timeframe_group, enter_timeframe_group_row,
// schedule_timeframe_flyout_close, close_timeframe_flyout); the renders only
// read it.
#pragma once

#include <chrono>
#include <cstdint>

namespace torvelane::workspace_surface {

enum class ChromeOverlayKind : std::uint8_t {
  InstrumentSelector = 0,
  IndicatorSelector = 1,
  TimeframeMenu = 2,
  TimeframeInput = 3,
  ChartTypeMenu = 4,
};

// The open_overlay byte of a surface with nothing open.
inline constexpr std::uint8_t NO_CHROME_OVERLAY = 255;
// hovered_timeframe_group while no flyout is open.
inline constexpr std::uint8_t NO_TIMEFRAME_GROUP = 255;

// A closed overlay stays drawn this long so its transition can play; a
// reopen within it takes the overlay back.
inline constexpr std::chrono::milliseconds OVERLAY_CLOSING_PHASE{140};
// The pointer may leave every hover target of the flyout this long before
// the flyout closes, so a diagonal move from a group row into the flyout
// does not lose it.
inline constexpr std::chrono::milliseconds FLYOUT_GRACE_DELAY{120};

inline constexpr std::uint8_t chrome_overlay_code(ChromeOverlayKind kind) noexcept {
  return static_cast<std::uint8_t>(kind);
}

}  // namespace torvelane::workspace_surface
