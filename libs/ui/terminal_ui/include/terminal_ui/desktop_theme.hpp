// The terminal's palette, in a light and a dark mode, and its one layout
// metric. Views read their colours by role; the record owns nothing and is
// copied whole wherever a view needs it.
#pragma once

#include <cstdint>
#include <string_view>

#include "ui_framework/color.hpp"

namespace torvelane::terminal_ui {

enum class ThemeMode : std::uint8_t { Light = 0, Dark = 1 };

inline ThemeMode opposite(ThemeMode mode) {
  return mode == ThemeMode::Light ? ThemeMode::Dark : ThemeMode::Light;
}

struct DesktopTheme {
  std::string_view metric_name = "app_header_height";
  std::string_view metric_value = "2.75rem";
  float metric_pixels = 44.0F;

  ui::Rgba surface;
  ui::Rgba surface_secondary;
  ui::Rgba border;
  ui::Rgba border_secondary;
  ui::Rgba input_fill;
  ui::Rgba input_border;
  ui::Rgba text_primary;
  ui::Rgba text_secondary;
  ui::Rgba text_muted;
  ui::Rgba hover_bg;
  ui::Rgba active_bg;
  ui::Rgba icon;
  ui::Rgba icon_active;
  ui::Rgba primary;
  ui::Rgba primary_foreground;
  ui::Rgba danger;
  ui::Rgba danger_foreground;
  ui::Rgba focus_outline;
  ui::Rgba bullish;
  ui::Rgba bearish;

  ThemeMode mode = ThemeMode::Dark;

  // Every value is a constant of the palette; nothing is computed.
  static DesktopTheme make(ThemeMode mode);

  friend bool operator==(const DesktopTheme&, const DesktopTheme&) = default;
};

}  // namespace torvelane::terminal_ui
