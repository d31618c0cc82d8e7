/*
 * Checks menu rows from their colours up to their pixels. The first test pins the flattening of
 * tints and the conversion to HSL, which the expected row colours in the later tests are built
 * with. row_of makes a plain enabled row that a test then changes, and RowPanel stacks such rows
 * on a clickable panel. Some tests read the style a row renders to, while others send pointer
 * events to a harness window and compare captured pixels with menu_row_colors.
 */
#include "native_ui/menu_row.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "native_ui/palette_colors.hpp"
#include "test_support.hpp"
#include "ui_assets/icon.hpp"
#include "ui_harness.hpp"

namespace torvelane::native_ui {
namespace {

using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;
using ui_assets::EmbeddedAssets;
using ui_assets::Icon;
using ui_assets::UiIcon;

TEST(PaletteColors, FlattenTintsToExactGreysAndConvertToHsla) {
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  const DesktopTheme dark = DesktopTheme::make(ThemeMode::Dark);
  // flat is a theme tint laid over the theme's surface, and grey is the level expected in its
  // three colour channels.
  struct Case {
    std::string_view name;
    ui::Rgba flat;
    float grey;
  };
  const Case cases[] = {
      {"light hover", flatten_over(light.hover_bg, light.surface), 0.9677F},
      {"light tall selection", flatten_over(light.active_bg, light.surface), 0.9539F},
      {"dark hover", flatten_over(dark.hover_bg, dark.surface), 0.1475F},
      {"dark tall selection", flatten_over(dark.active_bg, dark.surface), 0.1992F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.flat.r, c.grey, 5e-5);
    // The level may be off by a rounding error, but the channels must equal one another exactly,
    // so that no trace of colour is left in a grey.
    EXPECT_EQ(c.flat.r, c.flat.g);
    EXPECT_EQ(c.flat.g, c.flat.b);
    EXPECT_EQ(c.flat.a, 1.0F);
    const ui::Hsla h = hsla_from_rgba(c.flat);
    EXPECT_EQ(h.h, 0.0F);
    EXPECT_EQ(h.s, 0.0F);
  }
  const ui::Hsla danger = hsla_from_rgba(light.danger);
  // Hue runs from 0 to 1 rather than in degrees, so 0.9855 is about 355 degrees, a red.
  EXPECT_NEAR(danger.h, 0.9855, 5e-5);
  EXPECT_NEAR(danger.s, 0.961, 5e-4);
  EXPECT_NEAR(danger.l, 0.600, 5e-4);
  // White has no spread between its channels, so hue and saturation are 0, and alpha passes
  // through unchanged.
  EXPECT_EQ(hsla_from_rgba({1, 1, 1, 0.3F}), (ui::Hsla{0, 0, 1, 0.3F}));
  // Channels apart by less than 0.02 still count as grey; 0.005 snaps.
  EXPECT_EQ(hsla_from_rgba({0.5F, 0.51F, 0.515F, 1}).s, 0.0F);
  // The spread is 0.004, so all three channels become their mean: (0.5 + 0.503 + 0.504) / 3 =
  // 0.50233.
  EXPECT_EQ(snap_near_grey({0.5F, 0.503F, 0.504F, 1}), (ui::Rgba{0.50233334F, 0.50233334F, 0.50233334F, 1}));
  // A spread of 0.01 is too wide to snap, so the colour comes back as it was, although the
  // conversion above would still give it no saturation.
  EXPECT_EQ(snap_near_grey({0.5F, 0.51F, 0.5F, 1}), (ui::Rgba{0.5F, 0.51F, 0.5F, 1}));
  EXPECT_NEAR(hsla_from_rgba({0.2F, 0.9F, 0.2F, 1}).h, 1.0 / 3.0, 1e-6);
  EXPECT_NEAR(hsla_from_rgba({0.2F, 0.2F, 0.9F, 1}).h, 2.0 / 3.0, 1e-6);
  // The NaN channel is passed over for both the largest and the smallest value, which leaves (0.9
  // + 0.2) / 2 = 0.55.
  EXPECT_NEAR(hsla_from_rgba({std::numeric_limits<float>::quiet_NaN(), 0.2F, 0.9F, 1}).l, 0.55, 1e-6)
      << "a NaN never wins";
}

// The click handler does nothing but has to be there, since a row without one takes the disabled
// colours. The backdrop is the same surface that RowPanel paints, so flattened tints match what is
// drawn.
MenuRow row_of(const DesktopTheme& theme, MenuRowVariant variant) {
  MenuRow row;
  row.id = ui::ElementId::named("row");
  row.label = "Row";
  row.theme = theme;
  row.backdrop = theme.surface;
  row.variant = variant;
  row.on_click = [](const ui::ClickEvent&, ui::UiWindow&) {};
  return row;
}

TEST(MenuRow, ColoursAndCornersFollowItsState) {
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  MenuRow active = row_of(light, MenuRowVariant::Flush);
  EXPECT_EQ(menu_row_colors(active).label, hsla_from_rgba(light.text_primary));
  MenuRow idle = row_of(light, MenuRowVariant::Flush);
  idle.on_click = nullptr;
  EXPECT_EQ(menu_row_colors(idle).label, hsla_from_rgba(light.text_muted))
      << "no click handler reads as disabled";
  MenuRow danger = row_of(light, MenuRowVariant::Flush);
  danger.danger = true;
  EXPECT_EQ(menu_row_colors(danger).label.a, 1.0F);
  // disabled is added to the same row, so it must act on top of danger: the label fades from alpha
  // 1 to 0.55.
  danger.disabled = true;
  EXPECT_EQ(menu_row_colors(danger).label.a, 0.55F);
  // An Inset row looks the same selected and hovered, while a Tall one must tell the two apart.
  EXPECT_EQ(menu_row_colors(row_of(light, MenuRowVariant::Inset)).selected,
            menu_row_colors(row_of(light, MenuRowVariant::Inset)).hover);
  EXPECT_NE(menu_row_colors(row_of(light, MenuRowVariant::Tall)).selected,
            menu_row_colors(row_of(light, MenuRowVariant::Tall)).hover);

  // first and last round the two top or the two bottom corners to 7. The other corners keep the
  // variant's own radius, which is 0 for Flush and 4 for Inset, as in {4, 4, 7, 7} for a last
  // Inset row.
  struct Case {
    MenuRowVariant variant;
    bool first, last;
    ui::Corners corners;
  };
  const Case cases[] = {
      {MenuRowVariant::Flush, false, false, {}},
      {MenuRowVariant::Flush, true, false, {7, 7, 0, 0}},
      {MenuRowVariant::Inset, false, true, {4, 4, 7, 7}},
      {MenuRowVariant::Tall, true, true, ui::Corners::all(7)},
      {MenuRowVariant::Flush, true, true, ui::Corners::all(7)},
  };
  // Supplies just the window that render() needs; the rows below are never put into its tree.
  ui::testing::Harness h([](ui::UiWindow&) { return ui::into_element(ui::div()); });
  for (const Case& c : cases) {
    MenuRow row = row_of(light, c.variant);
    row.first = c.first;
    row.last = c.last;
    ui::Div d = std::move(row).render(*h.window);
    EXPECT_EQ(d.style_ref().corner_radii, c.corners);
    EXPECT_EQ(d.style_ref().height, ui::px(c.variant == MenuRowVariant::Tall ? 36 : 32));
    EXPECT_EQ(d.style_ref().cursor, ui::CursorStyle::PointingHand);
  }
  // With both flags set, disabled decides the cursor while selected still decides the background.
  MenuRow disabled = row_of(light, MenuRowVariant::Inset);
  disabled.disabled = true;
  disabled.selected = true;
  ui::Div d = std::move(disabled).render(*h.window);
  EXPECT_EQ(d.style_ref().cursor, ui::CursorStyle::OperationNotAllowed);
  ASSERT_TRUE(d.style_ref().background) << "a disabled selected row keeps its background";
}

// Rows stacked on a panel whose own click handler must never fire.
struct RowPanel {
  DesktopTheme theme;
  // One callback for each row, which changes the row made by row_of before it joins the panel.
  std::vector<std::function<void(MenuRow&)>> rows;
  // Counts the clicks that got past a row to the panel.
  int panel_clicks = 0;
  // Builds new rows on each call, so state has to live in this struct or in what the callbacks
  // capture. The click handler keeps a pointer to this struct, which must therefore stay in place
  // and outlive the harness.
  ui::AnyElement build(ui::UiWindow&) {
    ui::Div panel = ui::div();
    panel.id(ui::ElementId::named("panel"))
        .flex_col()
        .w(ui::px(180))
        .p(ui::px(4))
        .bg(hsla_from_rgba(theme.surface));
    panel.style([](ui::Style& s) { s.text.font_family = "HK Grotesk"; });
    panel.on_click([this](const ui::ClickEvent&, ui::UiWindow&) { ++panel_clicks; });
    for (std::size_t i = 0; i < rows.size(); ++i) {
      MenuRow row = row_of(theme, MenuRowVariant::Flush);
      // The index gives a row the same id in each build. Id and width are set before the callback
      // runs, so a callback can still override them.
      row.id = ui::ElementId::numbered_as("menu_row", i);
      row.full_width = true;
      rows[i](row);
      panel.child(std::move(row));
    }
    return ui::into_element(std::move(panel));
  }
};

// Rounds to the nearest byte, so a grey of 0.9677 becomes 247. Alpha is fixed at 255 because
// captured pixels are opaque, so the colour passed in has to be flattened already.
ui::Rgba8 rgba8(ui::Hsla c) {
  const ui::Rgba r = c.to_rgba();
  const auto b = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0F)); };
  return {b(r.r), b(r.g), b(r.b), 255};
}

TEST(MenuRow, ClicksStayOnTheRowAndHoverReplacesTheSelection) {
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  RowPanel p{light, {}};
  int clicks = 0;
  bool hovered = false;
  p.rows.push_back([&](MenuRow& r) {
    r.on_click = [&](const ui::ClickEvent&, ui::UiWindow&) { ++clicks; };
    r.on_hover = [&](bool on, ui::UiWindow&) { hovered = on; };
  });
  p.rows.push_back([](MenuRow& r) {
    r.variant = MenuRowVariant::Tall;
    r.selected = true;
  });
  p.rows.push_back([](MenuRow& r) { r.selected = true; });
  // Below the 4 px padding the rows cover y 4 to 36, 36 to 72 for the Tall one and 72 to 104, so
  // the pointer heights 20, 50 and 90 each hit one row and 115 hits none.
  ui::testing::Harness h([&](ui::UiWindow& w) { return p.build(w); }, {200, 120});
  h.send(ui::MouseMoveEvent{{100, 20}, std::nullopt, {}});
  EXPECT_TRUE(hovered);
  h.click({100, 20});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(p.panel_clicks, 0);

  const MenuRowColors tall = menu_row_colors(row_of(light, MenuRowVariant::Tall));
  // The colour at the left of a row (y in logical pixels) with the pointer at `pointer`.
  const auto pixel = [&](ui::Point pointer, float y) {
    h.send(ui::MouseMoveEvent{pointer, std::nullopt, {}});
    h.frame();
    const float scale = h.window->window().scale_factor();
    return h.window->window().capture()->pixel(static_cast<std::uint32_t>(8 * scale),
                                               static_cast<std::uint32_t>(y * scale));
  };
  const ui::Point away{100, 115};
  EXPECT_EQ(pixel(away, 50), rgba8(tall.selected));
  // Follows from the call to pixel() just above, which took the pointer off the first row;
  // on_hover reports leaving as well as entering.
  EXPECT_FALSE(hovered);
  EXPECT_EQ(pixel({100, 50}, 50), rgba8(tall.hover)) << "the hover look replaces a Tall selection";
  // The two calls may run in either order, which does no harm because each one moves the pointer
  // itself.
  EXPECT_EQ(pixel({100, 90}, 90), pixel(away, 90)) << "a selected Flush row looks the same hovered";
}

TEST(MenuRow, Screenshot) {
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const DesktopTheme theme = DesktopTheme::make(mode);
    RowPanel p{theme, {}};
    p.rows.push_back([](MenuRow& r) {
      r.label = "Account settings";
      r.first = true;
      r.leading = into_element([] {
        Icon icon(UiIcon::Settings);
        icon.size = 16.0F;
        return icon;
      }());
    });
    p.rows.push_back([](MenuRow& r) {
      r.label = "Selected row";
      r.selected = true;
      r.trailing = into_element([] {
        Icon icon(UiIcon::Check);
        icon.size = 16.0F;
        return icon;
      }());
    });
    p.rows.push_back([](MenuRow& r) {
      r.label = "Disabled row";
      r.disabled = true;
    });
    // No pixel check covers this row; it is there for the picture, to show how a label that does
    // not fit is drawn.
    p.rows.push_back([](MenuRow& r) {
      r.label = "A label far too long to fit inside this narrow menu row";
      r.variant = MenuRowVariant::Inset;
    });
    p.rows.push_back([](MenuRow& r) {
      r.label = "Tall selected row";
      r.variant = MenuRowVariant::Tall;
      r.selected = true;
    });
    p.rows.push_back([](MenuRow& r) {
      r.label = "Sign out";
      r.danger = true;
      r.last = true;
    });
    ui::testing::Harness h([&](ui::UiWindow& w) { return p.build(w); }, {188, 208});
    // The icons are fetched through this source, so it has to be set before the frame that is
    // captured.
    h.ui.set_asset_source(EmbeddedAssets::fetch);
    // y = 16 is inside the first row, so the picture shows that row hovered.
    h.send(ui::MouseMoveEvent{{100, 16}, std::nullopt, {}});
    const ui::RgbaImage shot = ui::testing::screenshot(
        h.window->window(), mode == ThemeMode::Light ? "menu_rows_light" : "menu_rows_dark");
    SCOPED_TRACE(mode == ThemeMode::Light ? "light" : "dark");
    // Rows of 32 (the Tall one 36) logical pixels stacked from y = 4.
    const float scale = h.window->window().scale_factor();
    const auto at = [&](float x, float y) { return ui::testing::pixel_at(shot, scale, {x, y}); };
    // Counts the pixels close to a colour in a strip from x = 8 to the rows' right edge at 176.
    // Text has blended edges, so the checks ask for more than 20 near matches instead of exact
    // ones.
    const auto ink = [&](float top, float height, ui::Hsla color) {
      return ui::testing::pixels_near(shot, scale, {{8, top}, {168, height}},
                                      ui::testing::opaque_pixel(color), 50);
    };
    const MenuRowColors flush = menu_row_colors(row_of(theme, MenuRowVariant::Flush));
    const MenuRowColors tall = menu_row_colors(row_of(theme, MenuRowVariant::Tall));
    const ui::Rgba8 surface = ui::testing::opaque_pixel(hsla_from_rgba(theme.surface));
    EXPECT_EQ(at(2, 100), surface) << "the panel's padding";
    EXPECT_EQ(at(8, 20), rgba8(flush.hover)) << "the hovered first row";
    EXPECT_EQ(at(8, 52), rgba8(flush.selected)) << "the selected row";
    EXPECT_EQ(at(8, 84), surface) << "the disabled row has no background";
    EXPECT_EQ(at(8, 150), rgba8(tall.selected)) << "the Tall selected row";
    EXPECT_GT(ink(4, 32, hsla_from_rgba(theme.text_primary)), 20U) << "the first row's label";
    // The muted colour is flattened first, since a captured pixel already has the surface mixed
    // in.
    EXPECT_GT(ink(68, 32, hsla_from_rgba(flatten_over(theme.text_muted, theme.surface))), 20U)
        << "the disabled row's label";
    EXPECT_GT(ink(168, 32, hsla_from_rgba(theme.danger)), 20U) << "the danger row's label";
    // The box covers x 14 to 36 and y 8 to 32, within the first row. It allows a wider colour
    // distance than the labels and asks for fewer pixels.
    EXPECT_GT(ui::testing::pixels_near(shot, scale, {{14, 8}, {22, 24}},
                                       ui::testing::opaque_pixel(hsla_from_rgba(theme.text_primary)), 90),
              8U)
        << "the leading icon";
  }
}

}  // namespace
}  // namespace torvelane::native_ui
