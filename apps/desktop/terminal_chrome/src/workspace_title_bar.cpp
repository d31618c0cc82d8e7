/*
 * Lays out the title bar of a workspace window as one row: a stretching left part with the profile
 * control, the tabs and the caption that moves the window, then the window buttons. The elements
 * are built afresh from the input and the listeners on each call. What has to last between frames
 * sits in the window under an element's id: the scroll state of the tabs and the focus handle of
 * the add control. For the tabs, the room left beside the fixed parts is worked out first, the
 * strip's geometry follows from it, and the viewport then settles the scroll before the row is
 * styled with it. The wheel changes that scroll between frames and asks for a new frame to show
 * it.
 */
#include "terminal_chrome/workspace_title_bar.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "desktop_chrome/control_surface.hpp"
#include "desktop_chrome/tooltips.hpp"
#include "native_ui/control.hpp"
#include "native_ui/palette_colors.hpp"
#include "terminal_chrome/account_access.hpp"
#include "terminal_chrome/account_avatar.hpp"
#include "ui_assets/icon.hpp"

namespace torvelane::terminal_chrome {

namespace {

using native_ui::flatten_over;
using native_ui::hsla_from_rgba;
using ui_assets::UiIcon;

// The layout below and the sum in tab_strip_room both read these sizes, so a new value reaches
// both. A new part in the row has to be added to that sum by hand.
constexpr float PROFILE_PADDING_LEFT = 16.0F;
constexpr float PROFILE_PADDING_RIGHT = 8.0F;
constexpr float PROFILE_GAP = 8.0F;
constexpr float PROFILE_RADIUS = 8.0F;
constexpr float CHEVRON_SIZE = 14.0F;
constexpr float TAB_LIST_GAP = 2.0F;
constexpr float ADD_ICON_SIZE = 13.0F;
constexpr float DROP_SPACER_MIN_WIDTH = 16.0F;
// However many tabs are open, this much of the caption stays to move the
// window by.
constexpr float DRAG_REGION_MIN_WIDTH = 48.0F;
// Far more than half the side of the avatar and of the notice dot, so that both come out as
// circles whatever their size.
constexpr float ROUND = 9999.0F;
// A wheel notch is three lines: one narrow tab, so that each notch moves
// the row by a whole tab.
constexpr float WHEEL_LINE = (WORKSPACE_TAB_MIN_WIDTH + WORKSPACE_TAB_GAP) / 3.0F;

// Kept under the tab list's id from frame to frame: how far the row of tabs
// is scrolled, how far it could be in the last frame (for the wheel), and
// the strip the active tab was last brought into view in. Only a change of
// that brings it into view again, so that the wheel may scroll it away.
struct TabStripScroll {
  // What decides whether the active tab has to be brought into view: choosing another tab, opening
  // or closing one, or a new viewport width makes the whole value differ from the remembered one.
  struct Shown {
    std::size_t active = 0;
    std::size_t count = 0;
    float viewport_width = 0.0F;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  float scroll = 0.0F;
  float max_scroll = 0.0F;
  // Empty until a frame has had a valid active tab, so that the first such frame brings it into
  // view.
  std::optional<Shown> revealed;
};

// Takes an element out of the flex sharing. tab_strip_room adds the parts up at their full sizes,
// which holds only while they neither grow nor shrink.
void fixed(ui::Style& s) {
  s.flex_grow = 0.0F;
  s.flex_shrink = 0.0F;
}

bool is_activation_key(const ui::KeyDownEvent& event) {
  return event.keystroke.key == "enter" || event.keystroke.key == "space";
}

// Builds the avatar and chevron into one control that opens the account menu, with the account's
// text as its tooltip.
ui::AnyElement profile_region(const WorkspaceTitleBarInput& input,
                              const WorkspaceTitleBarListeners& listeners, ui::UiWindow& window) {
  const terminal_ui::DesktopTheme& theme = input.theme;
  ui::Div circle = ui::div();
  circle.size(ui::px(PROFILE_AVATAR_SIZE), ui::px(PROFILE_AVATAR_SIZE))
      .rounded(ROUND)
      .overflow_hidden()
      .flex()
      .items_center()
      .justify_center()
      .style(fixed);
  circle.child(render_account_avatar(input.account, theme));

  native_ui::Control control = native_ui::stateful_div_with_name_id("account_avatar");
  control.accessible_label = "Profile menu";
  control.theme = theme;
  control.backdrop = theme.surface_secondary;
  control.child(std::move(circle));
  ui_assets::Icon chevron(UiIcon::ChevronDown);
  chevron.size = CHEVRON_SIZE;
  control.child(ui_assets::into_element(std::move(chevron)));
  control.on_click = listeners.toggle_account_menu;
  // The size is set outright and the padding cleared, because tab_strip_room counts
  // PROFILE_CONTROL_WIDTH for this control whatever is in it.
  control.styled([background = hsla_from_rgba(theme.surface_secondary)](ui::Style& s) {
    s.width = ui::px(PROFILE_CONTROL_WIDTH);
    s.height = ui::px(PROFILE_CONTROL_HEIGHT);
    s.padding = ui::EdgeLengths::all(ui::px(0));
    s.corner_radii = ui::Corners::all(PROFILE_RADIUS);
    s.background = ui::Background::solid_color(background);
    s.cursor = ui::CursorStyle::PointingHand;
  });
  // Rendering uses the control up, so its label, listener and styling must be set before this; the
  // hover style is then added to the element that comes out.
  ui::Div rendered = std::move(control).render(window);
  // The hovered control lifts to the window's own background.
  rendered.hover([hovered = hsla_from_rgba(theme.surface)](ui::Style& s) {
    s.background = ui::Background::solid_color(hovered);
  });

  ui::Div region = ui::div();
  region.id(ui::ElementId::named("workspace_profile_region"))
      .flex_row()
      .items_center()
      .h(ui::percent(100))
      .style([](ui::Style& s) {
        fixed(s);
        s.padding.left = ui::px(PROFILE_PADDING_LEFT);
        s.padding.right = ui::px(PROFILE_PADDING_RIGHT);
        s.gap_x = s.gap_y = ui::px(PROFILE_GAP);
      });
  region.child(desktop_chrome::with_tooltip_div(std::move(rendered), "account_avatar",
                                                account_tooltip_text(input.account), theme));
  return ui::into_element(std::move(region));
}

// Builds the round button behind the tabs. It is a plain div, not a Control, so its role, focus,
// outline and keys are all set up here.
ui::AnyElement add_workspace_control(const WorkspaceTitleBarInput& input,
                                     const WorkspaceTitleBarListeners& listeners, ui::UiWindow& window) {
  const terminal_ui::DesktopTheme& theme = input.theme;
  const ui::ElementId id = ui::ElementId::named("add_workspace");
  // Kept under the control's id, so that keyboard focus stays on it from
  // frame to frame; it follows the tabs and their close buttons in the
  // keyboard order.
  ui::FocusHandle focus = native_ui::control_focus_state(id, window).read().handle;
  // Two places are left to each tab: with 3 tabs, 0 to 5 are theirs and this control takes 6. With
  // no tabs it takes 0.
  const std::size_t tab_order = 2 * input.tabs.size();
  // The limit is applied before the cast, as a count beyond the range of int would not keep its
  // value in it.
  focus.tab_stop(true).tab_index(tab_order > static_cast<std::size_t>(std::numeric_limits<int>::max())
                                     ? std::numeric_limits<int>::max()
                                     : static_cast<int>(tab_order));

  ui::Div add = ui::div();
  add.id(id)
      .track_focus(focus)
      .size(ui::px(ADD_WORKSPACE_SIZE), ui::px(ADD_WORKSPACE_SIZE))
      .rounded(999.0F)
      .flex()
      .items_center()
      .justify_center()
      .cursor(ui::CursorStyle::PointingHand)
      .text_color(hsla_from_rgba(theme.icon))
      .style(fixed);
  add.accessibility(
      ui::Accessibility{ui::AccessRole::Button, std::string(CREATE_WORKSPACE_TEXT), "", "", false});
  // The hover colour is flattened over the bar's own fill, which gives one solid colour to paint.
  add.hover([hovered = hsla_from_rgba(flatten_over(theme.hover_bg, theme.surface_secondary))](ui::Style& s) {
    s.background = ui::Background::solid_color(hovered);
  });
  // The tabs show where the keyboard is with a 2 px outline; so does this.
  add.focus_visible([outline = hsla_from_rgba(theme.focus_outline)](ui::Style& s) {
    s.border_widths = ui::Edges::all(2.0F);
    s.border_color = outline;
  });
  // Without a listener the button is still drawn and can take focus, but does nothing. Both
  // handlers keep their own copy of the listener, since they run after this call has returned. The
  // mouse opens on the press, not on the release.
  if (listeners.new_workspace) {
    add.on_mouse_down(ui::MouseButton::Left,
                      [open = listeners.new_workspace](const ui::MouseDownEvent&, ui::UiWindow& w,
                                                       ui::EventControl&) { open(w); });
    add.on_key_down([open = listeners.new_workspace](const ui::KeyDownEvent& event, ui::UiWindow& w,
                                                     ui::EventControl& control) {
      if (!is_activation_key(event))
        return;
      // Only the keys handled here are stopped; any other key has returned above and travels on to
      // the handlers further out.
      control.stop_propagation();
      open(w);
    });
  }
  ui_assets::Icon plus(UiIcon::Add);
  plus.size = ADD_ICON_SIZE;
  add.child(std::move(plus));
  return desktop_chrome::with_tooltip_div_str(std::move(add), "add_workspace", CREATE_WORKSPACE_TEXT, theme);
}

// The width the row of tabs may take: what the title bar, which spans the
// window, leaves after its fixed parts and the least caption.
float tab_strip_room(const WorkspaceTitleBarInput& input, ui::UiWindow& window) {
  // The close button is there in every case, so the count runs from 1 to 3, by the same two flags
  // that window_buttons reads.
  const float buttons =
      static_cast<float>(1 + (input.minimize_offered ? 1 : 0) + (input.maximize_offered ? 1 : 0));
  // Follows the bar from left to right, with the two gaps between viewport, add control and drop
  // spacer. The paddings, gaps, spacer and caption come to 16 + 8 + 2 + 2 + 16 + 48 = 92 px; the
  // profile control, the add control and the window buttons come on top.
  float taken = PROFILE_PADDING_LEFT + PROFILE_CONTROL_WIDTH + PROFILE_PADDING_RIGHT +
                buttons * desktop_chrome::TITLE_BAR_BUTTON_WIDTH + TAB_LIST_GAP + ADD_WORKSPACE_SIZE +
                TAB_LIST_GAP + DROP_SPACER_MIN_WIDTH + DRAG_REGION_MIN_WIDTH;
  // The dot is one more child of the list and so brings one more gap. A notice that appears
  // narrows the tabs' room in the same frame.
  if (input.notice)
    taken += TAB_LIST_GAP + NOTICE_DOT_SIZE;
  // Not clamped here: in a window narrower than the parts the result is below zero, and
  // workspace_tab_strip_geometry receives it like that.
  return window.window().content_size().width - taken;
}

// The tabs in a clipped viewport, the row under it scrolled so that the
// active tab shows; the wheel scrolls it too. The row hears the tab drag's
// moves, with its own bounds, from which the drag takes the tabs' pitch.
ui::AnyElement tab_viewport(const WorkspaceTitleBarInput& input, const WorkspaceTitleBarListeners& listeners,
                            const TabStripGeometry& strip, const std::shared_ptr<TabStripScroll>& state,
                            ui::UiWindow& window) {
  const std::size_t count = input.tabs.size();
  const TabStripScroll::Shown shown_now{input.active_tab, count, strip.viewport_width};
  // While a tab is dragged the row keeps still under the pointer; the drop
  // then brings the moved tab into view.
  std::optional<std::size_t> reveal;
  // The range check covers an empty strip and an index past the end. When the test fails the
  // remembered value stays untouched, so a reveal that was held back by a drag is made up for in
  // the first frame after it.
  if (!input.drag.moving && state->revealed != shown_now && input.active_tab < count) {
    reveal = input.active_tab;
    state->revealed = shown_now;
  }
  // Has to come before the row is styled, which reads the settled value. It is stored back so that
  // the next turn of the wheel starts from what is on the screen.
  state->scroll = workspace_tab_strip_scroll(strip, state->scroll, reveal);
  // The wheel handler runs after the strip's geometry is gone, so the limit it clamps to is kept
  // in the shared state.
  state->max_scroll = strip.max_scroll();

  ui::Div row = ui::div();
  // The row keeps its full width and is shifted left under the viewport: a scroll of 40 gives a
  // left inset of -40, and the viewport cuts off the first 40 px. The shift leaves the layout
  // around the row alone.
  row.flex_row().items_center().h(ui::percent(100)).style([&strip, scroll = state->scroll](ui::Style& s) {
    fixed(s);
    s.width = ui::px(strip.row_width);
    s.padding.left = ui::px(TAB_LIST_INSET);
    s.gap_x = s.gap_y = ui::px(WORKSPACE_TAB_GAP);
    s.position = ui::Position::Relative;
    s.inset.left = ui::px(-scroll);
  });
  if (listeners.tab_drag_move)
    row.on_drag_move<WorkspaceTabDrag>(listeners.tab_drag_move);
  // One copy of the listeners shared by the tabs; it may outlive the reference passed in.
  const auto tab_listeners = std::make_shared<const WorkspaceTabListeners>(listeners.tab);
  for (std::size_t i = 0; i < count; ++i) {
    const TitleBarTab& tab = input.tabs[i];
    WorkspaceTabInput shown;
    shown.workspace_id = tab.workspace_id;
    shown.label = tab.label;
    shown.exchange = tab.exchange;
    shown.focus = tab.focus;
    shown.index = i;
    shown.count = count;
    shown.active = i == input.active_tab;
    shown.drag = input.drag;
    shown.width = strip.tab_width;
    row.child(render_workspace_tab(shown, input.theme, tab_listeners, window));
  }

  ui::Div viewport = ui::div();
  viewport.id(ui::ElementId::named("workspace_tab_viewport"))
      .flex_row()
      .items_center()
      .h(ui::percent(100))
      .overflow_hidden()
      .style([width = strip.viewport_width](ui::Style& s) {
        fixed(s);
        s.width = ui::px(width);
      });
  // The handler holds the state by shared pointer, so it stays valid for as long as the element
  // can hear the wheel.
  viewport.on_scroll_wheel(
      [state](const ui::ScrollWheelEvent& e, ui::UiWindow& w, ui::EventControl& control) {
        // Up and left go back to the first tab, down and right on to the last.
        const float toward_end = (e.delta.x - e.delta.y) * (e.in_lines ? WHEEL_LINE : 1.0F);
        const float before = state->scroll;
        state->scroll = std::clamp(before + toward_end, 0.0F, state->max_scroll);
        // At either end, or when all tabs fit and the limit is 0, nothing moves and the event is
        // left for the handlers further out.
        if (state->scroll == before)
          return;
        control.stop_propagation();
        // Nothing watches the state, so a frame has to be asked for. The remembered strip is
        // unchanged, and that frame therefore does not pull the active tab back into view.
        w.refresh();
      });
  viewport.child(std::move(row));
  return ui::into_element(std::move(viewport));
}

// Lines up the viewport, the add control, the drop spacer and the notice dot, the parts that
// tab_strip_room counts. With tabs disabled only the dot can appear.
ui::AnyElement tab_list(const WorkspaceTitleBarInput& input, const WorkspaceTitleBarListeners& listeners,
                        ui::UiWindow& window) {
  const terminal_ui::DesktopTheme& theme = input.theme;
  const ui::ElementId id = ui::ElementId::named("workspace_tab_list");
  ui::Div list = ui::div();
  list.id(id).flex_row().items_center().h(ui::percent(100)).style([&input](ui::Style& s) {
    fixed(s);
    s.min_width = ui::px(0);
    s.overflow_x = ui::Overflow::Hidden;
    // With tabs the inset belongs to their row, which scrolls.
    s.padding.left = ui::px(input.tabs_enabled ? 0.0F : TAB_LIST_INSET);
    s.gap_x = s.gap_y = ui::px(TAB_LIST_GAP);
  });
  ui::Accessibility role{ui::AccessRole::TabList, "Workspaces", "", "", false};
  list.accessibility(std::move(role));
  // The drop is heard by the whole list, not by single tabs, so that the add control and the
  // spacer behind the last tab count as well.
  if (listeners.tab_drop)
    list.on_drop<WorkspaceTabDrag>(listeners.tab_drop);

  if (input.tabs_enabled) {
    // Returns the same state in later frames for as long as it is kept under this id; the function
    // given makes only the first one.
    const std::shared_ptr<TabStripScroll> state =
        window.element_state<TabStripScroll>(id, [] { return TabStripScroll{}; });
    const TabStripGeometry strip =
        workspace_tab_strip_geometry(tab_strip_room(input, window), input.tabs.size());
    list.child(tab_viewport(input, listeners, strip, state, window));
    list.child(add_workspace_control(input, listeners, window));
    ui::Div spacer = ui::div();
    spacer.id(ui::ElementId::named("workspace_tab_drop_target"))
        .h(ui::px(WORKSPACE_TAB_HEIGHT))
        .style([](ui::Style& s) { s.min_width = ui::px(DROP_SPACER_MIN_WIDTH); });
    list.child(std::move(spacer));
  }
  // Drawn with or without tabs. The dot itself carries no text; the notice is read in its tooltip.
  if (input.notice) {
    ui::Div dot = ui::div();
    dot.size(ui::px(NOTICE_DOT_SIZE), ui::px(NOTICE_DOT_SIZE))
        .rounded(ROUND)
        .bg(hsla_from_rgba(theme.danger))
        .style(fixed);
    list.child(
        desktop_chrome::with_tooltip_div(std::move(dot), "workspace_creation_error", *input.notice, theme));
  }
  return ui::into_element(std::move(list));
}

// No listeners are needed: each button names the window control area it stands for.
ui::AnyElement window_buttons(const WorkspaceTitleBarInput& input) {
  ui::Div group = ui::div();
  group.flex_row().items_center().h(ui::percent(100)).style(fixed);
  using desktop_chrome::WindowButton;
  using desktop_chrome::WindowButtonKind;
  if (input.minimize_offered)
    group.child(desktop_chrome::title_bar_button(
        WindowButton{"workspace_window_minimize", "Minimize window", WindowButtonKind::Minimize,
                     UiIcon::WindowMinimize, ui::WindowControlArea::Minimize, false},
        input.theme));
  // Id, kind and area stay the same when the window is maximized; only the label and the icon
  // change, so it remains one button.
  if (input.maximize_offered)
    group.child(desktop_chrome::title_bar_button(
        WindowButton{"workspace_window_maximize", input.maximized ? "Restore window" : "Maximize window",
                     WindowButtonKind::Maximize,
                     input.maximized ? UiIcon::WindowRestore : UiIcon::WindowMaximize,
                     ui::WindowControlArea::Maximize, false},
        input.theme));
  group.child(desktop_chrome::title_bar_button(
      WindowButton{"workspace_window_close", "Close window", WindowButtonKind::Close, UiIcon::WindowClose,
                   ui::WindowControlArea::Close, true},
      input.theme));
  return ui::into_element(std::move(group));
}

}  // namespace

ui::Div render_workspace_title_bar(const WorkspaceTitleBarInput& input,
                                   const WorkspaceTitleBarListeners& listeners, ui::UiWindow& window) {
  const terminal_ui::DesktopTheme& theme = input.theme;
  ui::Div left = ui::div();
  left.flex_row().items_center().h(ui::percent(100)).style([](ui::Style& s) {
    // The left part takes whatever the window buttons leave, starting from nothing instead of from
    // its contents' width. With the minimum at 0 and the overflow hidden, wide contents are cut
    // off and do not push the buttons out of the bar.
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
    s.min_width = ui::px(0);
    s.overflow_x = ui::Overflow::Hidden;
  });
  left.child(profile_region(input, listeners, window));
  left.child(tab_list(input, listeners, window));
  ui::Div caption = ui::div();
  // Takes the width left over by the profile and the tabs. Its least width is also part of the sum
  // in tab_strip_room, so the tabs give way before it does.
  caption.id(ui::ElementId::named("workspace_window_drag_region"))
      .h(ui::percent(100))
      .window_control_area(ui::WindowControlArea::Drag)
      .style([](ui::Style& s) {
        s.flex_grow = 1.0F;
        s.flex_shrink = 1.0F;
        s.flex_basis = ui::percent(0);
        s.min_width = ui::px(DRAG_REGION_MIN_WIDTH);
      });
  left.child(std::move(caption));

  ui::Div bar = ui::div();
  bar.flex_row()
      .items_center()
      .w(ui::percent(100))
      .h(ui::px(WORKSPACE_TITLE_BAR_HEIGHT))
      .bg(hsla_from_rgba(theme.surface_secondary))
      .style([divider = hsla_from_rgba(theme.border)](ui::Style& s) {
        fixed(s);
        s.border_widths.bottom = 1.0F;
        s.border_color = divider;
      });
  bar.child(std::move(left));
  bar.child(window_buttons(input));
  return bar;
}

}  // namespace torvelane::terminal_chrome
