/*
 * Exercises the Control button by rendering it into real frames and checking layout boxes,
 * accessibility data, focus, clicks and captured pixels. Most tests fill a ControlRow with
 * factories, hand its build to a Harness as the view, drive the window with pointer and focus
 * calls, and then read the Divs of the last build. A Control is used up by render and made anew
 * for each build, so what must last between frames, such as the focus handle, is kept under the
 * control's id. The harness callback refers to the row, so the row has to be declared first.
 */
#include "native_ui/control.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "native_ui/palette_colors.hpp"
#include "test_support.hpp"
#include "ui_harness.hpp"

namespace torvelane::native_ui {
namespace {

using namespace std::chrono_literals;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;
using ui_assets::EmbeddedAssets;
using ui_assets::Icon;
using ui_assets::UiIcon;

// Controls in a row, each rendered straight into a Div the test can inspect.
struct ControlRow {
  // Factories rather than controls, because rendering uses a Control up and each build needs a new
  // one.
  std::vector<std::function<Control()>> make;
  // Borrowed from the tree built last, in the order of make. A new build replaces the Divs, so
  // fetch the pointer again after a frame.
  std::vector<ui::Div*> shown;
  int clicks = 0;
  ui::AnyElement build(ui::UiWindow& w) {
    shown.clear();
    ui::Div root = ui::div();
    root.flex_row().gap(ui::px(8)).p(ui::px(8)).style([](ui::Style& s) {
      // Start leaves each control at its own height. If they were stretched to the row, the size
      // checks would measure the row instead.
      s.align_items = ui::Align::Start;
      s.text.font_family = "HK Grotesk";
      s.text.font_size = ui::px(14);
    });
    for (const auto& m : make) {
      // The Div is on the heap before its address is taken, so moving its owner into the tree
      // leaves the pointer valid.
      auto d = std::make_unique<ui::Div>(m().render(w));
      shown.push_back(d.get());
      root.child(ui::AnyElement(std::move(d)));
    }
    return ui::into_element(std::move(root));
  }
};

// Leaves label, accessible label and theme unset, so the tests see the defaults of an icon alone.
// Without a size the side comes out as 32.
Control icon_control(std::string_view name, std::optional<float> size) {
  Control c = stateful_div_with_name_id(name);
  c.set_icon(Icon(UiIcon::Settings));
  c.size = size;
  return c;
}

TEST(Control, SizesAnIconOnlyControlAsASquare) {
  ControlRow row;
  row.make.push_back([] { return icon_control("plain", std::nullopt); });
  row.make.push_back([] { return icon_control("sized", 24.0F); });
  row.make.push_back([] {
    Control c = icon_control("named", std::nullopt);
    c.accessible_label = "Settings";
    return c;
  });
  row.make.push_back([] {
    Control c = stateful_div_with_named_index_id("labelled", 3);
    c.label = "Label";
    return c;
  });
  ui::testing::Harness h([&](ui::UiWindow& w) { return row.build(w); }, {300, 60});
  EXPECT_EQ(row.shown[0]->bounds().size, (ui::Size{32, 32}));
  EXPECT_EQ(row.shown[1]->bounds().size, (ui::Size{24, 24}));
  EXPECT_EQ(row.shown[2]->bounds().size, (ui::Size{32, 32})) << "an accessible label alone is no content";
  EXPECT_EQ(row.shown[2]->accessibility_info()->name, "Settings");
  EXPECT_EQ(row.shown[2]->accessibility_info()->role, ui::AccessRole::Button);
  // The visible label serves as the accessible name when no other is given.
  EXPECT_EQ(row.shown[3]->accessibility_info()->name, "Label");
  // A label counts as content, so this control gets side padding instead of the square shape.
  EXPECT_EQ(row.shown[3]->style_ref().padding.left, ui::px(8));
  // Both ways of numbering give the same id, so using them side by side with one name and number
  // would make two controls clash.
  EXPECT_EQ(stateful_div_with_named_index_id("row", 7).id, stateful_div_with_named_integer_id("row", 7).id);
  EXPECT_EQ(stateful_div_with_name_id("x").flags, CONTROL_TAB_STOP);
}

TEST(Control, DisabledAndLoadingControlsIgnoreClicksAndDim) {
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  ControlRow row;
  struct Case {
    std::uint8_t flags;
    float opacity;
    bool clickable;
    bool tab_stop;
  };
  // Disabled decides over loading: with both flags the opacity is 0.55, not 0.8. Loading blocks
  // clicks but keeps its place in the tab order, while disabled gives up both. With no flags at
  // all a control still takes clicks and is just left out of tabbing.
  const Case cases[] = {
      {CONTROL_TAB_STOP, 1.0F, true, true},
      {CONTROL_TAB_STOP | CONTROL_DISABLED, 0.55F, false, false},
      {CONTROL_TAB_STOP | CONTROL_LOADING, 0.8F, false, true},
      {CONTROL_TAB_STOP | CONTROL_LOADING | CONTROL_DISABLED, 0.55F, false, false},
      {0, 1.0F, true, false},
  };
  for (const Case& c : cases) {
    // n is the row's length at the time of adding, so the ids run from 0 to 4 and match the case
    // index that handle_of uses below.
    row.make.push_back([&, c, n = row.make.size()] {
      Control control = stateful_div_with_named_integer_id("flagged", n);
      control.label = "Go";
      control.theme = light;
      control.flags = c.flags;
      control.on_click = [&](const ui::ClickEvent&, ui::UiWindow&) { ++row.clicks; };
      return control;
    });
  }
  ui::testing::Harness h([&](ui::UiWindow& w) { return row.build(w); }, {300, 60});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    // Looked up again in each pass and read in full before the click, because the frame after it
    // may rebuild the row and leave d dangling. The centre is copied out for the same reason.
    ui::Div& d = *row.shown[i];
    EXPECT_FLOAT_EQ(d.style_ref().opacity, c.opacity);
    EXPECT_EQ(d.style_ref().cursor, c.clickable ? ui::CursorStyle::PointingHand : ui::CursorStyle::Arrow);
    // Disabled mutes the text colour; a control that is just loading is dimmed by opacity alone.
    const bool muted = (c.flags & CONTROL_DISABLED) != 0;
    EXPECT_EQ(d.style_ref().text.color == std::optional(hsla_from_rgba(light.text_muted)), muted);
    const int before = row.clicks;
    const ui::Point centre = d.bounds().center();
    h.click(centre);
    h.frame();
    EXPECT_EQ(row.clicks - before, c.clickable ? 1 : 0);
  }
  // Tab walks the stops only: the first and the loading control.
  const auto handle_of = [&](std::size_t i) {
    return control_focus_state(ui::ElementId::numbered_as("flagged", i), *h.window).read().handle.id();
  };
  // The clicks may have moved the focus, so it is dropped first and the walk begins at the first
  // stop. Cases 1 and 3 are disabled and 4 has no tab stop, which leaves 0 and 2, and the third
  // step wraps back to 0.
  h.window->blur();
  std::vector<std::uint64_t> visited;
  for (int k = 0; k < 3; ++k) {
    h.window->focus_next();
    h.frame();
    visited.push_back(h.window->focused().value_or(0));
  }
  EXPECT_EQ(visited, (std::vector<std::uint64_t>{handle_of(0), handle_of(2), handle_of(0)}));
}

TEST(Control, AClickGoesOnToTheClickablePanelAroundIt) {
  int control_clicks = 0;
  int panel_clicks = 0;
  ui::testing::Harness h(
      [&](ui::UiWindow& w) {
        Control control = stateful_div_with_name_id("inside");
        control.label = "Go";
        control.on_click = [&](const ui::ClickEvent&, ui::UiWindow&) { ++control_clicks; };
        ui::Div panel = ui::div();
        panel.id(ui::ElementId::named("panel")).p(ui::px(10)).size(ui::px(200), ui::px(60));
        panel.on_click([&](const ui::ClickEvent&, ui::UiWindow&) { ++panel_clicks; });
        panel.child(ui::AnyElement(std::make_unique<ui::Div>(std::move(control).render(w))));
        return ui::into_element(std::move(panel));
      },
      {300, 80});
  // The panel's padding puts the control's corner at (10, 10), so this point lies on both. One
  // click has to count once in each handler.
  h.click({20, 20});
  EXPECT_EQ(control_clicks, 1);
  EXPECT_EQ(panel_clicks, 1);
}

TEST(Control, KeepsItsFocusHandleUnderItsIdAndRerendersItsView) {
  int renders = 0;
  std::uint64_t first_handle = 0;
  std::uint64_t handle = 0;
  ui::testing::Harness h([&](ui::UiWindow& w) {
    ++renders;
    Control c = stateful_div_with_name_id("kept");
    c.label = "Kept";
    ui::Div d = std::move(c).render(w);
    // Reads the state under the id that render has just used, so a state created anew in a later
    // build would show up as another handle.
    handle = control_focus_state(ui::ElementId::named("kept"), w).read().handle.id();
    return ui::into_element(std::move(d));
  });
  // The harness has already built the view on construction, so handle holds the value of the first
  // build.
  first_handle = handle;
  h.frame();
  EXPECT_EQ(handle, first_handle);
  EXPECT_NE(handle, 0U);
  // A change of the state re-renders the view that showed the control.
  const int before = renders;
  // The notification goes out inside an update bracket and the count is read after the next frame.
  // The check asks for more renders, not for an exact number, so extra builds do no harm.
  h.ui.entities().begin_update();
  auto state = control_focus_state(ui::ElementId::named("kept"), *h.window);
  h.ui.entities().notify(state.id());
  h.ui.entities().end_update();
  h.frame();
  EXPECT_GT(renders, before);
}

TEST(Control, SelectionAndHoverTintsComeFromThePalette) {
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  ControlRow row;
  row.make.push_back([&] {
    Control c = icon_control("selected", std::nullopt);
    c.theme = light;
    c.set(CONTROL_SELECTED);
    c.on_click = [](const ui::ClickEvent&, ui::UiWindow&) {};
    return c;
  });
  row.make.push_back([&] {
    Control c = icon_control("bare", std::nullopt);
    c.set(CONTROL_SELECTED);
    return c;
  });
  row.make.push_back([&] {
    Control c = icon_control("restyled", std::nullopt);
    c.theme = light;
    c.on_click = [](const ui::ClickEvent&, ui::UiWindow&) {};
    // The caller's style beats the resting background and the pointing hand that a click handler
    // brings, but not the hover tint, as the last checks show.
    c.styled([](ui::Style& s) {
      s.background = ui::Background::solid_color(ui::hsla_from_packed(0x0000FFFF));
      s.cursor = ui::CursorStyle::Crosshair;
    });
    return c;
  });
  ui::testing::Harness h([&](ui::UiWindow& w) { return row.build(w); }, {200, 60});
  // Rounds to the 8-bit values that a capture holds and sets alpha to 255, since the captured
  // pixels are opaque.
  const auto to8 = [](ui::Hsla c) {
    const ui::Rgba r = c.to_rgba();
    const auto b = [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255.0F)); };
    return ui::Rgba8{b(r.r), b(r.g), b(r.b), 255};
  };
  // The tint is flattened over the theme's surface although this window is black, so the control
  // itself has to paint an opaque colour. A translucent tint would come out darker here.
  const ui::Hsla pressed = hsla_from_rgba(flatten_over(light.active_bg, light.surface));
  const ui::Hsla hover = hsla_from_rgba(flatten_over(light.hover_bg, light.surface));
  // Moves the pointer, draws, then samples 2 px in from the control's top left corner, clear of
  // the icon in the middle. Captures are in device pixels, hence the scale. The bounds are read
  // after the frame, which may have replaced the Div.
  const auto at = [&](std::size_t i, ui::Point pointer) {
    h.send(ui::MouseMoveEvent{pointer, std::nullopt, {}});
    h.frame();
    const float scale = h.window->window().scale_factor();
    const ui::Bounds b = row.shown[i]->bounds();
    return h.window->window().capture()->pixel(static_cast<std::uint32_t>((b.left() + 2) * scale),
                                               static_cast<std::uint32_t>((b.top() + 2) * scale));
  };
  // Three 32 px controls with 8 px of padding and gaps end at 8 + 3 * 32 + 2 * 8 = 120, so this
  // point hovers none of them.
  const ui::Point away{190, 55};
  EXPECT_EQ(at(0, away), to8(pressed));
  EXPECT_EQ(at(0, row.shown[0]->bounds().center()), to8(hover)) << "hover replaces the selection";
  EXPECT_EQ(at(1, away), (ui::Rgba8{0, 0, 0, 255})) << "no palette, no tint";
  EXPECT_EQ(at(2, away), (ui::Rgba8{0, 0, 255, 255})) << "the caller's background wins";
  EXPECT_EQ(row.shown[2]->style_ref().cursor, ui::CursorStyle::Crosshair);
  EXPECT_EQ(at(2, row.shown[2]->bounds().center()), to8(hover)) << "the hover still shows";
}

TEST(Control, ShowsItsTooltipAfterTheDelay) {
  const DesktopTheme light = DesktopTheme::make(ThemeMode::Light);
  ControlRow row;
  row.make.push_back([&] {
    Control c = icon_control("tipped", std::nullopt);
    c.tooltip = ControlTooltip{light, "Open settings", TOOLTIP_DELAY};
    return c;
  });
  ui::testing::Harness h([&](ui::UiWindow& w) { return row.build(w); }, {200, 80});
  h.ui.set_asset_source(EmbeddedAssets::fetch);
  // Taken before the pointer moves, so the measured time cannot come out shorter than the
  // tooltip's own wait.
  const auto start = foundation::MonotonicClock::now();
  h.send(ui::MouseMoveEvent{row.shown[0]->bounds().center(), std::nullopt, {}});
  // Runs the app for 250 ms, short of the delay, to show that the tooltip does not come early. The
  // 3 s below is just a ceiling, as the predicate lets that wait end sooner.
  ui::testing::app().run_until(foundation::Deadline::after(250ms));
  EXPECT_FALSE(h.window->tooltip_visible());
  EXPECT_TRUE(ui::testing::app().run_until(foundation::Deadline::after(3s),
                                           [&] { return h.window->tooltip_visible(); }));
  EXPECT_GE(foundation::MonotonicClock::now() - start, 400ms);
  // The light box: white, with the palette's near-black text, over the black window.
  const ui::RgbaImage shot = ui::testing::screenshot(h.window->window(), "control_tooltip");
  std::size_t white = 0;
  // The box starts inside out, so the first white pixel sets all four edges. If there is none, the
  // assert below ends the test before the edges are used.
  std::uint32_t left = shot.width, right = 0, top = shot.height, bottom = 0;
  for (std::uint32_t y = 0; y < shot.height; ++y)
    for (std::uint32_t x = 0; x < shot.width; ++x)
      if (shot.pixel(x, y) == ui::Rgba8{255, 255, 255, 255}) {
        ++white;
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y),
        bottom = std::max(bottom, y);
      }
  ASSERT_GT(white, 200U);
  // Counts dark pixels inside the box alone, because the black window around it would pass for
  // text.
  std::size_t ink = 0;
  for (std::uint32_t y = top; y <= bottom; ++y)
    for (std::uint32_t x = left; x <= right; ++x)
      ink += shot.pixel(x, y).r < 100;
  EXPECT_GT(ink, 20U) << "the text inside the box";
  // Leaving the control hides the tooltip at once, without a frame in between.
  h.send(ui::MouseMoveEvent{{190, 75}, std::nullopt, {}});
  EXPECT_FALSE(h.window->tooltip_visible());
}

TEST(Control, Screenshot) {
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    // The factories refer to theme and themed, so both have to be declared ahead of the harness
    // and outlive it.
    const DesktopTheme theme = DesktopTheme::make(mode);
    ControlRow row;
    const auto themed = [&](std::string_view name) {
      Control c = stateful_div_with_name_id(name);
      c.theme = theme;
      c.on_click = [](const ui::ClickEvent&, ui::UiWindow&) {};
      return c;
    };
    row.make.push_back([&] {
      Control c = themed("plain");
      c.set_icon(Icon(UiIcon::Settings));
      return c;
    });
    row.make.push_back([&] {
      Control c = themed("hovered");
      c.set_icon(Icon(UiIcon::Search)).label = "Search";
      return c;
    });
    row.make.push_back([&] {
      Control c = themed("selected");
      c.set(CONTROL_SELECTED).set_icon(Icon(UiIcon::SplitSideBySide)).label = "Split";
      c.set_trailing_icon(Icon(UiIcon::ChevronDown));
      return c;
    });
    row.make.push_back([&] {
      Control c = themed("disabled");
      c.set(CONTROL_DISABLED).set_icon(Icon(UiIcon::Delete)).label = "Delete";
      return c;
    });
    row.make.push_back([&] {
      Control c = themed("loading");
      c.set(CONTROL_LOADING).set_loading_icon(Icon(UiIcon::Loader)).label = "Saving";
      return c;
    });
    row.make.push_back([&] {
      Control c = themed("focused");
      c.set_icon(Icon(UiIcon::User));
      return c;
    });
    ui::testing::Harness h(
        [&](ui::UiWindow& w) {
          // The expected tints are flattened over the theme's surface, so the row is laid on that
          // colour. The row sets no text colour of its own and takes the panel's.
          ui::Div panel = ui::div();
          panel.bg(hsla_from_rgba(theme.surface))
              .size(ui::percent(100), ui::percent(100))
              .text_color(hsla_from_rgba(theme.text_primary));
          panel.child(row.build(w));
          return ui::into_element(std::move(panel));
        },
        {460, 50});
    h.ui.set_asset_source(EmbeddedAssets::fetch);
    // Keyboard focus on the last control shows its outline.
    const std::uint64_t target =
        control_focus_state(ui::ElementId::named("focused"), *h.window).read().handle.id();
    // The wanted control is the sixth, so six steps are enough to reach it. The limit of 8 keeps a
    // broken tab order from looping forever, and the assert after it reports the failure.
    for (int k = 0; k < 8 && h.window->focused() != std::optional(target); ++k) {
      h.window->focus_next();
      h.frame();
    }
    ASSERT_EQ(h.window->focused(), std::optional(target));
    // The hover comes after the focus walk, so one picture shows both states on different
    // controls.
    h.send(ui::MouseMoveEvent{row.shown[1]->bounds().center(), std::nullopt, {}});
    const ui::RgbaImage shot = ui::testing::screenshot(
        h.window->window(), mode == ThemeMode::Light ? "controls_light" : "controls_dark");
    SCOPED_TRACE(mode == ThemeMode::Light ? "light" : "dark");
    const float scale = h.window->window().scale_factor();
    // 3 px in is past the outline, which is sampled 1 px in, and still short of the icon or label.
    const auto corner = [&](std::size_t i) {
      const ui::Bounds b = row.shown[i]->bounds();
      return ui::testing::pixel_at(shot, scale, {b.left() + 3, b.top() + 3});
    };
    const auto flat = [](ui::Rgba c) { return ui::testing::opaque_pixel(hsla_from_rgba(c)); };
    EXPECT_EQ(ui::testing::pixel_at(shot, scale, {3, 3}), flat(theme.surface)) << "the panel";
    EXPECT_EQ(corner(0), flat(theme.surface)) << "a resting control has no background";
    EXPECT_EQ(corner(1), flat(flatten_over(theme.hover_bg, theme.surface))) << "the hovered control";
    EXPECT_EQ(corner(2), flat(flatten_over(theme.active_bg, theme.surface))) << "the selected control";
    const ui::Bounds focused = row.shown[5]->bounds();
    // The outline may be blended with what lies under it, so a distance of up to 3 is allowed,
    // where the plain fills above must match exactly.
    EXPECT_LE(ui::testing::channel_distance(
                  ui::testing::pixel_at(shot, scale, {focused.left() + 1, focused.center().y}),
                  flat(flatten_over(theme.focus_outline, theme.surface))),
              3)
        << "the focus outline";
    // Smoothed glyph edges seldom hit the exact text colour, so pixels within 50 of it count as
    // well.
    EXPECT_GT(ui::testing::pixels_near(shot, scale, row.shown[1]->bounds(), flat(theme.text_primary), 50),
              12U)
        << "the hovered control's label";
  }
}

}  // namespace
}  // namespace torvelane::native_ui
