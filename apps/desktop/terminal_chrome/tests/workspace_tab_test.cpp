/*
 * Checks a workspace tab on two levels: its pure helpers through tables of inputs and results, and
 * the rendered element inside a small tab strip in an offscreen window. The strip rebuilds itself
 * from its fields on each frame, so a test changes a field, draws a frame and then looks at
 * bounds, styles, accessibility data or pixels. The strip's listeners only write down what they
 * hear, except that one also moves the focus. Tests send input and compare that record in order,
 * clearing it between steps.
 */
#include "terminal_chrome/workspace_tab.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "test_support.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_harness.hpp"

namespace torvelane::terminal_chrome {
namespace {

using native_ui::hsla_from_rgba;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;
using Kind = WorkspaceTabKeyAction::Kind;

// Searches depth first, a parent before its children, and gives null when no div has the id. The
// child visitor has no early exit, so the check on found is what keeps the first match from being
// overwritten.
const ui::Div* find_div(const ui::Element& root, const ui::ElementId& id) {
  if (const auto* div = dynamic_cast<const ui::Div*>(&root); div && div->element_id() == id)
    return div;
  const ui::Div* found = nullptr;
  root.for_each_child([&](const ui::Element& child) {
    if (!found)
      found = find_div(child, id);
  });
  return found;
}

// Gives the first text in the same depth-first order. The long label test relies on this being the
// tab's label, so a text placed before the label would change what it measures.
const ui::Text* find_text(const ui::Element& root) {
  if (const auto* text = dynamic_cast<const ui::Text*>(&root))
    return text;
  const ui::Text* found = nullptr;
  root.for_each_child([&](const ui::Element& child) {
    if (!found)
      found = find_text(child);
  });
  return found;
}

// A tab and its close button share the workspace number and differ only in the name part, so both
// can be looked up from one id.
ui::ElementId tab_id(std::uint64_t workspace) {
  return ui::ElementId::numbered_as("workspace_tab", workspace);
}
ui::ElementId close_id(std::uint64_t workspace) {
  return ui::ElementId::numbered_as("close_workspace", workspace);
}

// Moves carry the index they lead to and wrap at the ends: right from 2 of 3 gives 0, left from 0
// gives 2. Selecting or closing the tab itself leaves the index at 0, even for tab 1. Unknown keys
// and an empty strip give the default action.
TEST(WorkspaceTab, KeysMoveWithWrapAroundSelectAndClose) {
  struct Case {
    const char* key;
    std::size_t index;
    std::size_t count;
    WorkspaceTabKeyAction expected;
  };
  const Case cases[] = {
      {"right", 2, 3, {Kind::SelectAndFocus, 0}},
      {"left", 0, 3, {Kind::SelectAndFocus, 2}},
      {"right", 0, 3, {Kind::SelectAndFocus, 1}},
      {"left", 2, 3, {Kind::SelectAndFocus, 1}},
      {"end", 0, 3, {Kind::SelectAndFocus, 2}},
      {"home", 2, 3, {Kind::SelectAndFocus, 0}},
      {"right", 0, 1, {Kind::SelectAndFocus, 0}},
      {"enter", 1, 3, {Kind::SelectThis, 0}},
      {"space", 1, 3, {Kind::SelectThis, 0}},
      {"delete", 1, 3, {Kind::Close, 0}},
      {"a", 1, 3, {}},
      {"backspace", 1, 3, {}},
      // A tab rendered past the current end (others closed since) does
      // not move the selection.
      {"left", 3, 3, {}},
      {"right", 5, 3, {}},
      {"home", 0, 0, {}},
      {"end", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " on " << c.index << " of " << c.count);
    EXPECT_EQ(workspace_tab_key_action(c.key, c.index, c.count), c.expected);
  }
}

TEST(WorkspaceTab, LabelExchangeNamesAndCloseIndex) {
  EXPECT_EQ(workspace_tab_label(std::nullopt), "Select market");
  EXPECT_EQ(workspace_tab_label(std::string_view("ESZ6")), "ESZ6");
  EXPECT_EQ(workspace_tab_label(std::string_view()), "");
  // One is added to the number, except that 255 stays 255 and does not wrap round to 0.
  EXPECT_EQ(workspace_tab_exchange(0), 1);
  EXPECT_EQ(workspace_tab_exchange(1), 2);
  EXPECT_EQ(workspace_tab_exchange(255), 255);
  EXPECT_EQ(close_workspace_name("BTC"), "Close BTC");
  EXPECT_EQ(close_workspace_name(""), "Close ");
  EXPECT_EQ(close_workspace_tab_index(0), 1);
  EXPECT_EQ(close_workspace_tab_index(2), 5);
  // An index too large for an int is held at the largest int, where a plain conversion could turn
  // it negative.
  EXPECT_EQ(close_workspace_tab_index(std::numeric_limits<std::size_t>::max()),
            std::numeric_limits<int>::max());
  // The edge of that range, with a 32-bit int: half of 2147483647 is 1073741823, and twice that
  // plus one is exactly 2147483647.
  EXPECT_EQ(close_workspace_tab_index(static_cast<std::size_t>(std::numeric_limits<int>::max()) / 2),
            std::numeric_limits<int>::max());
}

// A strip laid out as the title bar's tab list: 8 px left padding, 2 px
// between tabs. Records what the listeners heard.
struct Strip {
  DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  std::vector<std::uint64_t> ids = {11, 22, 33};
  std::vector<std::string> labels = {"ESZ6", "BTC", "Select market"};
  // Runs parallel to ids and is filled on the first build, because handles come from the window.
  std::vector<ui::FocusHandle> focus;
  std::size_t active = 0;
  // Tests set this between frames; the next build passes it to every tab.
  TabDragSnapshot drag;
  std::vector<std::string> heard;

  ui::AnyElement build(ui::UiWindow& w) {
    // Handles are made once and kept from frame to frame. New ones on each build would lose the
    // focus that a test or a click has just set.
    while (focus.size() < ids.size())
      focus.push_back(w.focus_handle());
    WorkspaceTabListeners listeners;
    // The listeners hold a pointer to this strip, so the strip has to stay in place and outlive
    // the elements built from it.
    listeners.select = [this](std::uint64_t id, ui::UiWindow&) {
      heard.push_back("select " + std::to_string(id));
    };
    // Takes a position, not a workspace id, and really moves the focus, so that keyboard steps
    // continue from the tab reached.
    listeners.select_and_focus = [this](std::size_t i, ui::UiWindow& window) {
      heard.push_back("select_and_focus " + std::to_string(i));
      focus[i].focus(window);
    };
    listeners.close = [this](std::uint64_t id, ui::UiWindow&) {
      heard.push_back("close " + std::to_string(id));
    };
    listeners.drag_started = [this](std::uint64_t id, float grab, ui::UiWindow&) {
      // The grab offset is cut to whole pixels to give a text that compares exactly, such as "drag
      // 11 30".
      heard.push_back("drag " + std::to_string(id) + " " + std::to_string(static_cast<int>(grab)));
    };
    // Counts when asked, not when the tab was built, so a tab drawn earlier still learns the
    // present number of tabs.
    listeners.tab_count = [this] { return ids.size(); };
    ui::Div row = ui::div();
    row.flex_row().size(ui::percent(100), ui::percent(100)).bg(hsla_from_rgba(theme.surface_secondary));
    row.style([](ui::Style& s) {
      s.align_items = ui::Align::Center;
      s.padding.left = ui::px(TAB_LIST_INSET);
      // The gap is the pitch less the tab width, which puts the left edge of tab i at the inset
      // plus i pitches. The position checks below count on this.
      s.gap_x = ui::px(WORKSPACE_TAB_PITCH - WORKSPACE_TAB_WIDTH);
      s.text.font_family = "HK Grotesk";
    });
    const auto shared = std::make_shared<const WorkspaceTabListeners>(std::move(listeners));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      focus[i].tab_stop(true).tab_index(static_cast<int>(2 * i));
      WorkspaceTabInput input{ids[i], labels[i], 2, focus[i], i, ids.size(), i == active, drag};
      row.child(render_workspace_tab(input, theme, shared, w));
    }
    return ui::into_element(std::move(row));
  }
};

// The strip is declared before the harness because the harness builds its frames from it: members
// are made in this order and destroyed in reverse, so the strip is there for the harness's whole
// life.
struct StripHarness {
  Strip strip;
  ui::testing::Harness h;
  explicit StripHarness(ui::Size size = {480, 40})
      : h([this](ui::UiWindow& w) { return strip.build(w); }, size) {
    // The asset source can only be set once the harness exists, so a frame is drawn after it and
    // before a test looks at anything.
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    h.frame();
  }
  // The id must be in the drawn tree, as the result is dereferenced unchecked. The reference
  // belongs to that tree, so fetch the tab again after a frame.
  const ui::Div& tab(std::uint64_t id) const { return *find_div(*h.window->drawn_root(), tab_id(id)); }
  const ui::Div& close(std::uint64_t id) const { return *find_div(*h.window->drawn_root(), close_id(id)); }
};

TEST(WorkspaceTab, RolesPositionsAndKeyboardOrder) {
  StripHarness s;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t id = s.strip.ids[i];
    const auto& tab = s.tab(id).accessibility_info();
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->role, ui::AccessRole::Tab);
    EXPECT_EQ(tab->name, s.strip.labels[i]);
    // Positions are counted from 1 for accessibility, while the strip's own indexes start at 0.
    EXPECT_EQ(tab->position_in_set, i + 1);
    EXPECT_EQ(tab->set_size, 3U);
    EXPECT_EQ(tab->selected, i == 0);
    const auto& close = s.close(id).accessibility_info();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->role, ui::AccessRole::Button);
    EXPECT_EQ(close->name, "Close " + s.strip.labels[i]);
    const ui::Bounds b = s.tab(id).bounds();
    EXPECT_FLOAT_EQ(b.size.width, WORKSPACE_TAB_WIDTH);
    EXPECT_FLOAT_EQ(b.size.height, WORKSPACE_TAB_HEIGHT);
    // With an inset of 8 and a pitch of 146, the three tabs start at 8, 154 and 300 px.
    EXPECT_FLOAT_EQ(b.left(), TAB_LIST_INSET + static_cast<float>(i) * WORKSPACE_TAB_PITCH);
  }
  // Tabs take 2i and their close buttons 2i + 1: the keyboard walks each
  // tab, then its close button, then the next tab. Enter tells them apart:
  // on a close button it closes (and bubbles on to select its tab).
  s.strip.focus[0].focus(*s.h.window);
  s.h.frame();
  // The focus moves before each Enter, so the first press is on the close button of tab 11 and the
  // sixth, after wrapping round, on tab 11 itself. The three close buttons add two entries each
  // and the three tabs one, nine in all.
  for (int step = 0; step < 6; ++step) {
    s.h.window->focus_next();
    s.h.frame();
    s.h.key("enter");
  }
  const std::vector<std::string> expected = {"close 11",  "select 11", "select 22", "close 22", "select 22",
                                             "select 33", "close 33",  "select 33", "select 11"};
  EXPECT_EQ(s.strip.heard, expected);
}

// Rounds to the nearest level where a plain cast would cut: 0.9488 × 255 = 241.9 becomes 242, not
// 241.
std::uint8_t grey_level(float lightness) {
  return static_cast<std::uint8_t>(std::lround(lightness * 255.0F));
}

TEST(WorkspaceTab, FillsByStateAndHoverInBothModes) {
  for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    SCOPED_TRACE(mode == ThemeMode::Light ? "light" : "dark");
    StripHarness s;
    s.strip.theme = DesktopTheme::make(mode);
    // With the second tab active, tab 11 shows the resting fill and tab 22 the selected one in the
    // same picture.
    s.strip.active = 1;
    s.h.frame();
    const float scale = s.h.window->window().scale_factor();
    const auto fill_of = [&](std::uint64_t id, const char* name) {
      const ui::RgbaImage shot = ui::testing::screenshot(s.h.window->window(), name);
      const ui::Bounds b = s.tab(id).bounds();
      // Bounds are in logical pixels and the picture in device pixels, hence the scale. The point
      // 4 px below the top edge is past the 1 px border and above the label.
      return shot.pixel(static_cast<std::uint32_t>((b.left() + 40) * scale),
                        static_cast<std::uint32_t>((b.top() + 4) * scale));
    };
    const bool light = mode == ThemeMode::Light;
    const ui::Rgba8 resting = fill_of(11, light ? "workspace_tabs_light" : "workspace_tabs_dark");
    EXPECT_EQ(resting, ui::testing::opaque_pixel(hsla_from_rgba(s.strip.theme.surface_secondary)));
    const ui::Rgba8 active = fill_of(22, light ? "workspace_tabs_light" : "workspace_tabs_dark");
    // The selected overlay over the strip's #FAFAFA or #181818.
    const std::uint8_t selected = grey_level(light ? (250.0F * 0.95F + 20.0F * 0.05F) / 255.0F
                                                   : (24.0F * 0.86F + 240.0F * 0.14F) / 255.0F);
    // 238.5 in the light mode: either neighbour is the right grey.
    EXPECT_LE(ui::testing::channel_distance(active, ui::Rgba8{selected, selected, selected, 255}), 1);

    // No button is held in this move, so it hovers and cannot start a drag. The new fill is only
    // in the picture after the next frame.
    s.h.send(ui::MouseMoveEvent{s.tab(11).bounds().center(), std::nullopt, {}});
    s.h.frame();
    const ui::Rgba8 hovered = fill_of(11, light ? "workspace_tabs_light_hover" : "workspace_tabs_dark_hover");
    // In levels these are 242 in the light mode and 41 in the dark one, against a resting 250 and
    // 24.
    const std::uint8_t hover = grey_level(light ? 0.9488F : 0.1619F);
    EXPECT_EQ(hovered, (ui::Rgba8{hover, hover, hover, 255}));
    // The active tab keeps its look under the pointer.
    s.h.send(ui::MouseMoveEvent{s.tab(22).bounds().center(), std::nullopt, {}});
    s.h.frame();
    EXPECT_EQ(fill_of(22, light ? "workspace_tabs_light_hover_active" : "workspace_tabs_dark_hover_active"),
              active);
  }
}

TEST(WorkspaceTab, KeyboardFocusShowsTheTwoPixelBorder) {
  StripHarness s;
  s.strip.focus[2].focus(*s.h.window);
  s.h.frame();
  // Focus set through the handle leaves the ordinary 1 px border in the style; the thicker look is
  // for focus that is marked as visible.
  EXPECT_EQ(s.tab(33).style_ref().border_widths.left, 1.0F);
  // Focus that came from the keyboard: the look painted gets the outline.
  s.h.window->focus_next();
  // From the last tab the step before this one reaches its close button, and this one wraps round
  // to the first tab.
  s.h.window->focus_next();
  s.h.frame();
  ASSERT_TRUE(s.strip.focus[0].is_focused(*s.h.window));
  ASSERT_TRUE(s.h.window->focus_visible());
  const float scale = s.h.window->window().scale_factor();
  const ui::RgbaImage shot = ui::testing::screenshot(s.h.window->window(), "workspace_tab_focus_visible");
  const ui::Bounds b = s.tab(11).bounds();
  // 1.5 px down is the middle of the second pixel row, which a 1 px border would leave in the
  // tab's fill.
  const ui::Rgba8 edge = shot.pixel(static_cast<std::uint32_t>((b.left() + 60) * scale),
                                    static_cast<std::uint32_t>((b.top() + 1.5F) * scale));
  const ui::Rgba8 resting = ui::testing::opaque_pixel(hsla_from_rgba(s.strip.theme.surface_secondary));
  // Tab 11 is the active one too, and its fill alone is about 11.5 levels a channel darker than
  // the strip (250 against 238.5). The bound must stay high enough to tell the outline from that
  // fill.
  EXPECT_GT(ui::testing::channel_distance(edge, resting), 20) << "the outline darkens the second pixel row";
}

TEST(WorkspaceTab, LongLabelIsCutAndTheCloseButtonKeepsItsSize) {
  StripHarness s;
  s.strip.labels[0] = std::string(200, 'W');
  // Multi-byte UTF-8 without spaces: there is no word break to cut at, and a cut inside a
  // character would leave broken text.
  s.strip.labels[1] =
      "\xe6\xaf\x94\xe7\x89\xb9\xe5\xb8\x81\xe6\xb0\xb8\xe7\xbb\xad\xe5\x90\x88\xe7\xba\xa6\xe9\x95\xbf\xe5"
      "\x90\x8d\xe7\xa7\xb0";
  s.h.frame();
  ui::testing::screenshot(s.h.window->window(), "workspace_tab_long_labels");
  for (std::uint64_t id : {11U, 22U}) {
    SCOPED_TRACE(id);
    const ui::Bounds tab = s.tab(id).bounds();
    const ui::Bounds close = s.close(id).bounds();
    EXPECT_FLOAT_EQ(tab.size.width, WORKSPACE_TAB_WIDTH);
    EXPECT_FLOAT_EQ(close.size.width, WORKSPACE_TAB_CLOSE_SIZE);
    EXPECT_FLOAT_EQ(close.size.height, WORKSPACE_TAB_CLOSE_SIZE);
    EXPECT_FLOAT_EQ(close.right(), tab.right() - 1.0F - 4.0F) << "inside the border and the right padding";
    const ui::Text* text = find_text(s.tab(id));
    ASSERT_NE(text, nullptr);
    EXPECT_LE(text->bounds().right(), close.left() + 0.5F);
    // The element keeps the whole label as its content, so the cut is worked out again here with
    // the same style and width to see what fits.
    const ui::ShapedLine shown = ui::ellipsize_line(s.h.window->text_system(), text->content(),
                                                    text->text_style(), text->bounds().size.width);
    EXPECT_LE(shown.width(), text->bounds().size.width + 0.5F);
    EXPECT_TRUE(shown.text().ends_with("\xe2\x80\xa6")) << shown.text();
    EXPECT_LT(shown.len(), text->content().size());
  }
}

TEST(WorkspaceTab, PressesClicksAndDragStart) {
  StripHarness s;
  // A left press selects the tab and focuses it; it closes nothing.
  s.h.click(s.tab(22).bounds().center());
  EXPECT_EQ(s.strip.heard, (std::vector<std::string>{"select 22"}));
  // The strip's select listener only records, so this focus was taken by the tab itself.
  EXPECT_TRUE(s.strip.focus[1].is_focused(*s.h.window));
  s.strip.heard.clear();

  // A middle click closes; a middle press that ends elsewhere does not.
  const ui::Point middle_of_third = s.tab(33).bounds().center();
  s.h.send(ui::MouseDownEvent{ui::MouseButton::Middle, middle_of_third, {}, 1});
  s.h.send(ui::MouseUpEvent{ui::MouseButton::Middle, middle_of_third, {}, 1});
  EXPECT_EQ(s.strip.heard, (std::vector<std::string>{"close 33"}));
  s.strip.heard.clear();
  s.h.send(ui::MouseDownEvent{ui::MouseButton::Middle, middle_of_third, {}, 1});
  // Tab 33 ends at 300 + 144 = 444 px, so a release at 470 is outside it. That release ends the
  // press, and the next one, though over the tab, has no press of its own to complete.
  s.h.send(ui::MouseUpEvent{ui::MouseButton::Middle, {470, 20}, {}, 1});
  s.h.send(ui::MouseUpEvent{ui::MouseButton::Middle, middle_of_third, {}, 1});
  EXPECT_TRUE(s.strip.heard.empty());

  // The close button closes on its press, then the tab hears the press.
  s.h.click(s.close(11).bounds().center());
  EXPECT_EQ(s.strip.heard, (std::vector<std::string>{"close 11", "select 11"}));
  s.strip.heard.clear();

  // A drag grabbed 30 px into the first tab starts with that grab offset.
  const ui::Bounds first = s.tab(11).bounds();
  s.h.send(ui::MouseDownEvent{ui::MouseButton::Left, {first.left() + 30, first.center().y}, {}, 1});
  // The pointer is 90 px into the tab by now, but the offset reported is the 30 px of the press.
  // The press had already selected the tab, so "select 11" comes first.
  s.h.send(ui::MouseMoveEvent{{first.left() + 90, first.center().y}, ui::MouseButton::Left, {}});
  EXPECT_TRUE(s.h.window->has_active_drag());
  EXPECT_EQ(s.strip.heard, (std::vector<std::string>{"select 11", "drag 11 30"}));
  s.h.window->cancel_drag();
}

TEST(WorkspaceTab, MovingDragDisplacesOnlyTheDraggedTabWithShadows) {
  // Wider than the default strip: the carried tab reaches from 350 to 494 px, past the usual 480.
  StripHarness s({560, 40});
  // The list's origin is the window's left edge here; pointer 400 - 50
  // grab = 350 = 8 + 292 + 50 px: tab 33 is drawn 50 px right of its slot.
  s.strip.drag = TabDragSnapshot{true, 33, 400.0F, 50.0F, 0.0F};
  s.h.frame();
  ui::testing::screenshot(s.h.window->window(), "workspace_tab_mid_drag");
  EXPECT_FLOAT_EQ(s.tab(33).bounds().left(), 400.0F - 50.0F);
  EXPECT_EQ(s.tab(33).style_ref().shadows.size(), 2U);
  for (std::uint64_t still : {11U, 22U}) {
    EXPECT_TRUE(s.tab(still).style_ref().shadows.empty());
  }
  // The neighbours do not make room during the drag: tab 22 keeps its slot at 8 + 146 = 154 px.
  EXPECT_FLOAT_EQ(s.tab(22).bounds().left(), TAB_LIST_INSET + WORKSPACE_TAB_PITCH);

  // Until the pointer moves, the tab stays in its slot without shadows.
  s.strip.drag.moving = false;
  s.h.frame();
  // The snapshot still holds pointer 400 and grab 50, but without movement they must not count:
  // the slot is at 8 + 2 × 146 = 300 px, not 350.
  EXPECT_FLOAT_EQ(s.tab(33).bounds().left(), TAB_LIST_INSET + 2 * WORKSPACE_TAB_PITCH);
  EXPECT_TRUE(s.tab(33).style_ref().shadows.empty());
}

TEST(WorkspaceTab, ADraggedTabLiesOverTheNeighbourItIsMovedOnto) {
  StripHarness s({560, 40});
  // The first tab carried 100 px right: its close button lies over the
  // second tab's label. It is drawn there, and a press there is its own.
  s.strip.drag = TabDragSnapshot{true, 11, TAB_LIST_INSET + 100.0F + 50.0F, 50.0F, 0.0F};
  s.h.frame();
  // Pointer 158 less grab 50 gives 108 px, so the carried tab covers 108 to 252 and overlaps tab
  // 22, which starts at 154.
  ASSERT_FLOAT_EQ(s.tab(11).bounds().left(), TAB_LIST_INSET + 100.0F);
  const ui::Bounds close = s.close(11).bounds();
  // Without this overlap the press below would prove nothing, since only one tab would lie under
  // it.
  ASSERT_TRUE(s.tab(22).bounds().contains(close.center()));
  // Just before the close button, above the text line: the dragged tab is
  // the active one, whose fill is darker than the resting neighbour's.
  const float scale = s.h.window->window().scale_factor();
  const ui::RgbaImage shot = ui::testing::screenshot(s.h.window->window(), "workspace_tab_dragged_over");
  const ui::Rgba8 fill = shot.pixel(static_cast<std::uint32_t>((close.left() - 2) * scale),
                                    static_cast<std::uint32_t>((s.tab(11).bounds().top() + 4) * scale));
  const ui::Rgba8 resting = ui::testing::opaque_pixel(hsla_from_rgba(s.strip.theme.surface_secondary));
  EXPECT_GT(ui::testing::channel_distance(fill, resting), 5);
  s.h.click(close.center());
  // Tab 22 comes later in the row and also lies under the point, yet no "select 22" is heard: the
  // press goes to the tab drawn on top.
  EXPECT_EQ(s.strip.heard, (std::vector<std::string>{"close 11", "select 11"}));
}

}  // namespace
}  // namespace torvelane::terminal_chrome
