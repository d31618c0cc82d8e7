// The price-axis menu a right press on a chart's price scale opens: seven
// rows (two toggles and five rows that open flyouts with the scale's labels,
// lines, mode, side and precision), and the open flyout beside it. Every
// check is read from the chart view's price-axis state each frame the menu
// is open, so the menu follows changes made anywhere; the rows and the
// flyout's list are built for one frame and dropped.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ui_framework/geometry.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float PRICE_AXIS_MENU_WIDTH = 228.0F;
// The menu is placed as a 228 px square.
inline constexpr float PRICE_AXIS_MENU_HEIGHT = 228.0F;
inline constexpr float PRICE_AXIS_POINTER_GAP = 4.0F;
inline constexpr float PRICE_AXIS_FLYOUT_WIDTH = 296.0F;

// The open flyout byte of a price-axis request.
enum class PriceAxisFlyout : std::uint8_t {
  None = 0,
  Labels = 1,
  Lines = 2,
  ScaleMode = 3,
  YAxis = 4,
  Precision = 5
};
inline constexpr std::uint8_t PRICE_AXIS_FLYOUT_COUNT = 5;

// The state of one (chart pane, side) price scale as the menu reads it.
struct PriceAxisMenuState {
  bool explicit_precision = false;
  std::uint8_t decimals = 0;
  // Bits 0 to 10: chart_integration's PriceAxisFlag.
  std::uint16_t flags = 0;
  std::uint8_t side = 0;  // 0 right, 1 left
  std::uint8_t mode = 0;  // 0 normal, 1 logarithmic, 2 percentage, 3 indexed to 100

  bool flag(unsigned bit) const noexcept { return ((flags >> bit) & 1U) != 0; }
};

// The chart view's packed state; a scale without series (NO_PRICE_AXIS_STATE)
// reads as nothing checked, normal, automatic precision, on `request_side`.
PriceAxisMenuState decode_price_axis_state(std::uint64_t packed, std::uint8_t request_side) noexcept;
// The state of the request's scale on its pane's chart; the empty state on
// the request's side when the pane or its chart is gone.
PriceAxisMenuState price_axis_menu_state(const workspace_tabs::TerminalApp& app,
                                         const workspace_tabs::ChartMenuRequest& request);

enum class PriceAxisItemKind : std::uint8_t { Command = 0, Inactive = 1, OpensFlyout = 2 };

struct PriceAxisMenuItem {
  PriceAxisItemKind kind = PriceAxisItemKind::Command;
  // Command: checked (0 or 1). OpensFlyout: the flyout id.
  std::uint8_t checked_or_flyout = 0;
  // Command: the command code. OpensFlyout: 1 when its flyout is open.
  std::uint8_t code_or_open = 0;
  std::uint8_t parameter = 0;
  std::string_view label;

  bool checked() const noexcept { return kind == PriceAxisItemKind::Command && checked_or_flyout != 0; }
  bool open() const noexcept { return kind == PriceAxisItemKind::OpensFlyout && code_or_open != 0; }
  // The chart view's command word: the code in the low byte, the parameter above.
  std::uint16_t command() const noexcept {
    return static_cast<std::uint16_t>(code_or_open | (static_cast<unsigned>(parameter) << 8U));
  }
};

inline constexpr std::size_t PRICE_AXIS_MENU_ROWS = 7;
std::array<PriceAxisMenuItem, PRICE_AXIS_MENU_ROWS> price_axis_menu_items(const PriceAxisMenuState& state,
                                                                          std::uint8_t open_flyout);
// The rows of a flyout into `out` (cleared first); nothing for another id.
void price_axis_flyout_items(std::uint8_t flyout, const PriceAxisMenuState& state,
                             std::vector<PriceAxisMenuItem>& out);

// Placement: the menu opens left of the pointer for a right-side scale and
// right of it for a left-side one; the flyout left of the menu when there
// is room, else right of it, and is raised to stay 8 px inside.
ui::Point price_axis_menu_origin(ui::Point click, std::uint8_t side, ui::Size window) noexcept;
struct FlyoutMetrics {
  float height = 0.0F;
  float row_offset = 0.0F;
  float extra_offset = 0.0F;
};
// Indexed by flyout id; id 0 and ids past 5 have none.
std::optional<FlyoutMetrics> price_axis_flyout_metrics(std::uint8_t flyout) noexcept;
ui::Point price_axis_flyout_origin(ui::Point menu, std::uint8_t flyout, ui::Size window) noexcept;

struct PriceAxisMenuListeners {
  std::function<void(ui::UiWindow&)> dismiss;
  // A click on a row of the menu or the flyout, inactive rows excepted.
  std::function<void(const workspace_tabs::ChartMenuRequest&, const PriceAxisMenuItem&, ui::UiWindow&)> apply;
};

ui::AnyElement render_price_axis_menu(const workspace_tabs::TerminalApp& app,
                                      const workspace_tabs::ChartMenuRequest& request, ui::Size window,
                                      ui::UiWindow& ui_window, const PriceAxisMenuListeners& listeners);

}  // namespace torvelane::terminal_chrome
