/*
 * Checks that a theme is fully determined by its mode, and pins selected palette values and the
 * relations between colours that both modes share.
 */
#include "terminal_ui/desktop_theme.hpp"

#include <gtest/gtest.h>

namespace torvelane::terminal_ui {
namespace {

// Themes compare by value, so flipping the mode twice must give back an equal theme, not just the
// same mode.
TEST(DesktopTheme, ToggledTwiceEqualsTheFirst) {
  const DesktopTheme dark = DesktopTheme::make(ThemeMode::Dark);
  EXPECT_EQ(DesktopTheme::make(opposite(opposite(dark.mode))), dark);
  EXPECT_NE(DesktopTheme::make(ThemeMode::Light), dark);
  EXPECT_EQ(DesktopTheme::make(ThemeMode::Light).mode, ThemeMode::Light);
}

TEST(DesktopTheme, HoldsThePaletteOfEachMode) {
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  const DesktopTheme dark = DesktopTheme::make(ThemeMode::Dark);
  EXPECT_EQ(light.surface, (ui::Rgba{1.0F, 1.0F, 1.0F, 1.0F}));
  // Exact float equality needs both sides to come from the same quotient, so the channels are
  // written as n / 255 rather than as rounded decimals.
  EXPECT_EQ(dark.surface, (ui::Rgba{20.0F / 255.0F, 20.0F / 255.0F, 20.0F / 255.0F, 1.0F}));
  EXPECT_EQ(dark.surface_secondary.r, 24.0F / 255.0F);
  EXPECT_EQ(light.hover_bg.a, 0.035F);
  EXPECT_EQ(dark.hover_bg.a, 0.08F);
  EXPECT_EQ(dark.border.a, 0.08F);
  EXPECT_EQ(light.icon.a, 0.5F);
  EXPECT_EQ(dark.icon.a, 0.66F);
  EXPECT_EQ(light.focus_outline.a, 0.2F);
  EXPECT_EQ(dark.focus_outline.a, 0.15F);
  EXPECT_EQ(light.text_muted, (ui::Rgba{20.0F / 255.0F, 20.0F / 255.0F, 20.0F / 255.0F, 0.36F}));
  EXPECT_EQ(dark.primary, (ui::Rgba{0x3E / 255.0F, 0x63 / 255.0F, 0xDD / 255.0F, 1.0F}));
  EXPECT_EQ(dark.bearish, (ui::Rgba{0xF7 / 255.0F, 0x52 / 255.0F, 0x5F / 255.0F, 1.0F}));
  // These hold in both modes: several roles reuse another role's colour, so changing one alone
  // fails here.
  for (const DesktopTheme* theme : {&light, &dark}) {
    EXPECT_EQ(theme->metric_pixels, 44.0F);
    EXPECT_EQ(theme->metric_name, "app_header_height");
    EXPECT_EQ(theme->border_secondary, theme->border);
    EXPECT_EQ(theme->input_border, theme->border);
    EXPECT_EQ(theme->input_fill, theme->surface_secondary);
    EXPECT_EQ(theme->icon_active, theme->text_primary);
  }
  // The bullish and danger foreground colours do not depend on the mode.
  EXPECT_EQ(light.bullish, dark.bullish);
  EXPECT_EQ(light.danger_foreground, dark.danger_foreground);
}

}  // namespace
}  // namespace torvelane::terminal_ui
