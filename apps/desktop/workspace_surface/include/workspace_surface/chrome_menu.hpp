// The pieces the chrome overlays of a chart pane are assembled from: the
// overlay panel, its scrollable list, section labels, the empty-state block,
// key hints, the close button, the timeframe menu's columns and the three
// kinds of list row (instrument, exchange, indicator); plus the round
// exchange logo mark. Every builder runs during a render, keeps no state and
// returns a new element. What a row or button does when used is handed in
// by the caller as a listener; a missing listener leaves the element inert.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "native_ui/menu_row.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/indicator_catalog.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

// The overlays' colours, converted once per render. The names are the
// overlays' own: `background` is the theme's surface, `surface` its
// secondary surface, `text_soft` its icon colour.
struct ChromePalette {
  ui::Hsla background;
  ui::Hsla surface;
  ui::Hsla surface_over_background;
  ui::Hsla hover_over_background;
  ui::Hsla border;
  ui::Hsla border_alt;
  ui::Hsla text;
  ui::Hsla text_secondary;
  ui::Hsla text_muted;
  ui::Hsla text_soft;
  ui::Hsla surface_alt;
  ui::Hsla tint;
  ui::Hsla shade;

  static ChromePalette of(const terminal_ui::DesktopTheme& theme);
};

// Exchange codes of the exchange switcher, the exchange rows and the logo
// marks: a pane's provider plus one.
inline constexpr std::uint8_t EXCHANGE_BINANCE = 0;
inline constexpr std::uint8_t EXCHANGE_RITHMIC = 1;
inline constexpr std::uint8_t EXCHANGE_HYPERLIQUID = 2;
// "Binance", "Rithmic", "Hyperliquid"; empty for any other code.
std::string_view exchange_name(std::uint8_t exchange) noexcept;

// What the overlays' elements do when used: filled by the pane's command
// wiring. Every member may be empty.
struct ChromeListeners {
  std::function<void(ui::UiWindow&)> close;
  std::function<void(ui::UiWindow&)> toggle_exchange_list;
  std::function<void(std::uint8_t exchange, ui::UiWindow&)> select_exchange;
  std::function<void(std::uint64_t row, ui::UiWindow&)> select_instrument;
  std::function<void(std::uint8_t chart_view_kind, ui::UiWindow&)> add_indicator;
  std::function<void(std::uint8_t group, bool hovered, ui::UiWindow&)> hover_group;
  std::function<void(std::uint8_t group, ui::UiWindow&)> click_group;
  std::function<void(bool hovered, ui::UiWindow&)> hover_flyout;
  std::function<void(std::uint8_t cadence, ui::UiWindow&)> select_cadence;
  std::function<void(std::uint8_t chart_type, ui::UiWindow&)> select_chart_type;
};

// The listeners of a pane's overlays, each an update of `surface` through the
// surface operations: a chosen row, indicator, cadence or chart type closes
// the overlay once the surface took it; a refused one leaves it open.
ChromeListeners surface_chrome_listeners(const ui::Entity<WorkspaceSurface>& surface);

// What every instrument row of one render reads.
struct InstrumentDialogContext {
  std::uint64_t highlighted_row = 0;
  std::uint8_t selected_exchange = EXCHANGE_RITHMIC;
  std::uint8_t provider = PROVIDER_RITHMIC;
  bool keyboard_navigation = false;
  bool exchange_list_open = false;
  bool selection_busy = false;
};

ui::Div overlay_panel(float width, const ChromePalette& palette);
ui::Div overlay_scroll_list(ui::Div list, ui::ScrollHandle scroll, ui::Hsla scrollbar, float max_height);
// A section label's fixed height: its 10 px text on a 16 px line, padded
// 2 px above and 4 px below, so that long lists can place rows by arithmetic.
inline constexpr float SECTION_LABEL_HEIGHT = 22.0F;
// The heading in capitals (A to Z only): "Current market" reads CURRENT MARKET.
ui::Div overlay_section_label(std::string_view heading, const ChromePalette& palette);
ui::Div overlay_empty_state(std::string_view title, std::string_view hint, const ChromePalette& palette);
ui::Div overlay_key_hint(std::span<const std::string_view> keys, std::string_view label,
                         const ChromePalette& palette);
ui::Div overlay_close_button(const ChromePalette& palette, std::function<void(ui::UiWindow&)> on_close);
// A press inside the column stops there, so the scrim behind never sees it.
ui::Div overlay_menu_column(std::string_view id, float width, ui::Hsla background, ui::Hsla border);

native_ui::MenuRow instrument_dialog_row(const WorkspaceSurface::InstrumentRow& row, std::uint64_t index,
                                         const InstrumentDialogContext& context,
                                         const terminal_ui::DesktopTheme& theme,
                                         const ChromeListeners& listeners);
native_ui::MenuRow instrument_exchange_row(std::uint8_t exchange, std::uint64_t index,
                                           std::uint8_t selected_exchange,
                                           const terminal_ui::DesktopTheme& theme,
                                           const ChromeListeners& listeners);
native_ui::MenuRow indicator_dialog_row(const IndicatorCatalogEntry& entry, std::uint64_t index,
                                        std::uint64_t highlighted_row, const terminal_ui::DesktopTheme& theme,
                                        const ChromeListeners& listeners);

// A circle `size` px wide showing the exchange's logo; bordered, the image
// is 4 px smaller than the circle.
ui::Div exchange_logo_mark(std::uint8_t exchange, float size, bool bordered, ui::Hsla border_color);

}  // namespace torvelane::workspace_surface
