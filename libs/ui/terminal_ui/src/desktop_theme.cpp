/*
 * Builds the desktop colours for a theme mode out of fixed palette values. The neutral text,
 * border, hover and icon roles come from one ink per mode at differing alphas, while the accent
 * colours are the same in both modes. The result depends on the mode alone.
 */
#include "terminal_ui/desktop_theme.hpp"

namespace torvelane::terminal_ui {
namespace {

// Channels are byte values over 255; alphas are the palette's decimal numbers
// as floats, not byte fractions.
constexpr ui::Rgba hex(std::uint32_t rrggbb, float alpha) {
  // 0x3E63DD gives 62, 99 and 221, so about 0.243, 0.388 and 0.867; bits above the low 24 are
  // ignored.
  return {static_cast<float>((rrggbb >> 16U) & 0xFFU) / 255.0F,
          static_cast<float>((rrggbb >> 8U) & 0xFFU) / 255.0F, static_cast<float>(rrggbb & 0xFFU) / 255.0F,
          alpha};
}

}  // namespace

DesktopTheme DesktopTheme::make(ThemeMode mode) {
  // A mode other than Light takes the dark values.
  const bool light = mode == ThemeMode::Light;
  // The translucent roles are the mode's ink at a lower alpha.
  const std::uint32_t ink = light ? 0x141414U : 0xF0F0F0U;
  DesktopTheme theme;
  theme.surface = light ? hex(0xFFFFFFU, 1.0F) : hex(0x141414U, 1.0F);
  theme.surface_secondary = light ? hex(0xFAFAFAU, 1.0F) : hex(0x181818U, 1.0F);
  theme.border = hex(ink, light ? 0.06F : 0.08F);
  theme.border_secondary = theme.border;
  // Copied from a role set above, so that assignment has to stay ahead of this one.
  theme.input_fill = theme.surface_secondary;
  theme.input_border = theme.border;
  theme.text_primary = hex(ink, 1.0F);
  theme.text_secondary = hex(ink, 0.74F);
  theme.text_muted = hex(ink, 0.36F);
  theme.hover_bg = hex(ink, light ? 0.035F : 0.08F);
  theme.active_bg = hex(ink, light ? 0.05F : 0.14F);
  theme.icon = hex(ink, light ? 0.5F : 0.66F);
  theme.icon_active = theme.text_primary;
  theme.primary = hex(0x3E63DDU, 1.0F);
  theme.primary_foreground = hex(0xEFF6FFU, 1.0F);
  theme.danger = hex(0xFB3748U, 1.0F);
  theme.danger_foreground = hex(0xFFFFFFU, 1.0F);
  theme.focus_outline = hex(ink, light ? 0.2F : 0.15F);
  theme.bullish = hex(0x089981U, 1.0F);
  theme.bearish = hex(0xF7525FU, 1.0F);
  theme.mode = mode;
  return theme;
}

}  // namespace torvelane::terminal_ui
