/*
 * Draws one workspace tab with its exchange mark, label and close button, and turns mouse,
 * keyboard and drag input into listener calls. The listeners are shared by the handlers, and those
 * that are unset are skipped. Elements are identified by workspace id, not by position, so focus
 * and a half-finished middle click stay with a tab when it is reordered. Small functions work out
 * labels, focus order and key actions apart from the drawing.
 */
#include "terminal_chrome/workspace_tab.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "native_ui/palette_colors.hpp"
#include "ui_assets/icon.hpp"
#include "workspace_surface/chrome_menu.hpp"

namespace torvelane::terminal_chrome {
namespace {

using native_ui::flatten_over;
using native_ui::hsla_from_rgba;

constexpr float TAB_GAP = 4.0F;
constexpr float TAB_PADDING_LEFT = 12.0F;
constexpr float TAB_PADDING_RIGHT = 4.0F;
// Far more than half the height of a tab or button, so that the ends come out fully round.
constexpr float PILL_RADIUS = 999.0F;
constexpr float FOCUS_BORDER_WIDTH = 2.0F;
constexpr float SHADOW_ALPHA = 0.1F;

// A middle click is a press and a release of the middle button on the tab;
// the press is kept here between the two, under the tab's id.
struct MiddlePress {
  // Held through a shared pointer so that the press, release and release-outside handlers, each
  // with its own copy, look at one flag.
  std::shared_ptr<bool> pressed = std::make_shared<bool>(false);
};

// Two soft shadows, both shifted down and with negative spread, make the dragged tab look raised
// above the strip.
std::vector<ui::BoxShadow> lifted_shadows() {
  const ui::Hsla shade{0.0F, 0.0F, 0.0F, SHADOW_ALPHA};
  return {ui::BoxShadow{{0.0F, 4.0F}, 6.0F, -1.0F, shade}, ui::BoxShadow{{0.0F, 2.0F}, 4.0F, -2.0F, shade}};
}

// Builds the button with a focus handle of its own, kept by the window under the button's id. The
// handle therefore lasts from frame to frame, and the button does not lose the focus on a redraw.
ui::Div close_button(const WorkspaceTabInput& tab, const terminal_ui::DesktopTheme& theme,
                     const std::shared_ptr<const WorkspaceTabListeners>& listeners, ui::UiWindow& window) {
  const ui::ElementId id = ui::ElementId::numbered_as("close_workspace", tab.workspace_id);
  const std::shared_ptr<ui::FocusHandle> focus =
      window.element_state<ui::FocusHandle>(id, [&window] { return window.focus_handle(); });
  focus->tab_stop(true).tab_index(close_workspace_tab_index(tab.index));

  ui::Div button = ui::div();
  button.id(id)
      .accessibility({ui::AccessRole::Button, close_workspace_name(tab.label), {}, {}, false})
      .track_focus(*focus)
      .size(ui::px(WORKSPACE_TAB_CLOSE_SIZE), ui::px(WORKSPACE_TAB_CLOSE_SIZE))
      .style([](ui::Style& s) {
        s.flex_grow = 0.0F;
        s.flex_shrink = 0.0F;
        s.display = ui::Display::Flex;
        s.align_items = ui::Align::Center;
        s.justify = ui::Justify::Center;
      })
      .rounded(PILL_RADIUS)
      .cursor(ui::CursorStyle::PointingHand)
      .text_color(hsla_from_rgba(theme.icon))
      .hover([background = hsla_from_rgba(theme.danger),
              foreground = hsla_from_rgba(theme.danger_foreground)](ui::Style& s) {
        s.background = ui::Background::solid_color(background);
        s.text.color = foreground;
      })
      .focus_visible([outline = hsla_from_rgba(theme.focus_outline)](ui::Style& s) {
        s.border_widths = ui::Edges::all(FOCUS_BORDER_WIDTH);
        s.border_color = outline;
      });
  ui_assets::Icon icon(ui_assets::UiIcon::Cancel);
  icon.size = WORKSPACE_TAB_CLOSE_ICON_SIZE;
  button.child(std::move(icon));

  const std::uint64_t workspace = tab.workspace_id;
  // Closes on the press, without waiting for the release. The id is copied into the handler, so it
  // does not depend on the tab input, which need not live beyond this frame.
  button.on_mouse_down(ui::MouseButton::Left,
                       [listeners, workspace](const ui::MouseDownEvent&, ui::UiWindow& w, ui::EventControl&) {
                         if (listeners->close)
                           listeners->close(workspace, w);
                       });
  button.on_key_down([listeners, workspace](const ui::KeyDownEvent& e, ui::UiWindow& w, ui::EventControl&) {
    const std::string& key = e.keystroke.key;
    if ((key == "enter" || key == "space") && listeners->close)
      listeners->close(workspace, w);
  });
  return button;
}

}  // namespace

// Without a symbol the tab shows the text that asks for a market. An empty symbol still counts as
// a symbol and gives an empty label.
std::string workspace_tab_label(std::optional<std::string_view> display_symbol) {
  return std::string(display_symbol ? *display_symbol : SELECT_MARKET_LABEL);
}

// Shifts the provider up by one, so 0 becomes 1 and the result is never 0. The largest value is
// kept as it is, since adding one would wrap it to 0: 254 and 255 both give 255.
std::uint8_t workspace_tab_exchange(std::uint8_t provider) {
  return provider == std::numeric_limits<std::uint8_t>::max() ? provider
                                                              : static_cast<std::uint8_t>(provider + 1);
}

std::string close_workspace_name(std::string_view label) {
  std::string name = "Close ";
  name += label;
  return name;
}

// Gives close buttons odd places in the focus order, so tab 0 gets 1 and tab 3 gets 7, with an
// even number free between neighbours. Indexes from half the largest int upwards all get that
// largest int, which keeps the doubling from overflowing.
int close_workspace_tab_index(std::size_t index) {
  constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<int>::max());
  if (index >= largest / 2)
    return std::numeric_limits<int>::max();
  return static_cast<int>(2 * index + 1);
}

// Maps a key to an action without touching any state. Left and right wrap around: with 4 tabs,
// left from 0 gives 3 and right from 3 gives 0. An index outside the count gives no action for
// them, and so does a count of 0 for Home and End. The 0 beside SelectThis and Close is a filler,
// as the key handler uses the workspace id for those.
WorkspaceTabKeyAction workspace_tab_key_action(std::string_view key, std::size_t index, std::size_t count) {
  using Kind = WorkspaceTabKeyAction::Kind;
  if (key == "left") {
    if (index >= count)
      return {};
    return {Kind::SelectAndFocus, index == 0 ? count - 1 : index - 1};
  }
  if (key == "right") {
    if (index >= count)
      return {};
    return {Kind::SelectAndFocus, index + 1 == count ? 0 : index + 1};
  }
  if (key == "home")
    return count == 0 ? WorkspaceTabKeyAction{} : WorkspaceTabKeyAction{Kind::SelectAndFocus, 0};
  if (key == "end")
    return count == 0 ? WorkspaceTabKeyAction{} : WorkspaceTabKeyAction{Kind::SelectAndFocus, count - 1};
  if (key == "enter" || key == "space")
    return {Kind::SelectThis, 0};
  if (key == "delete")
    return {Kind::Close, 0};
  return {};
}

// Puts the tab together from the given input and registers its handlers. Handlers outlive this
// call, so they copy the id, index, count and shared listeners and do not refer to the input.
ui::Div render_workspace_tab(const WorkspaceTabInput& tab, const terminal_ui::DesktopTheme& theme,
                             const std::shared_ptr<const WorkspaceTabListeners>& listeners,
                             ui::UiWindow& window) {
  const ui::ElementId id = ui::ElementId::numbered_as("workspace_tab", tab.workspace_id);
  // Accessibility positions are 32-bit, so larger values are held at the limit and not cut off.
  // Positions are announced from 1: the tab at index 0 of 3 is number 1 of 3.
  const auto position = [](std::size_t v) {
    return v >= std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(v);
  };

  // Colours by state: the active tab sits on the selected fill with a
  // border; the others melt into the strip until hovered.
  const ui::Rgba resting = theme.surface_secondary;
  const ui::Hsla background = hsla_from_rgba(tab.active ? flatten_over(theme.active_bg, resting) : resting);
  // An inactive tab has a border too, in its own fill colour. The border width is thus the same in
  // both states, and the label does not shift when the tab becomes active.
  const ui::Hsla border = hsla_from_rgba(tab.active ? theme.border : resting);
  const ui::Hsla text = hsla_from_rgba(tab.active ? theme.text_primary : theme.text_secondary);

  ui::Div element = ui::div();
  element.id(id).accessibility(
      {ui::AccessRole::Tab, tab.label, {}, {}, tab.active, position(tab.index) + 1, position(tab.count)});
  if (tab.focus)
    element.track_focus(tab.focus);
  element.size(ui::px(tab.width), ui::px(WORKSPACE_TAB_HEIGHT))
      .style([](ui::Style& s) {
        // Neither growing nor shrinking keeps the tab at the given width, which the drag
        // displacement below relies on.
        s.flex_grow = 0.0F;
        s.flex_shrink = 0.0F;
        s.flex_basis = ui::auto_length();
        s.display = ui::Display::Flex;
        s.direction = ui::FlexDirection::Row;
        s.align_items = ui::Align::Center;
        s.gap_x = s.gap_y = ui::px(TAB_GAP);
        s.padding.left = ui::px(TAB_PADDING_LEFT);
        s.padding.right = ui::px(TAB_PADDING_RIGHT);
        s.text.font_size = ui::rems(0.875F);
      })
      .bg(background)
      .border(1.0F, border)
      .rounded(PILL_RADIUS)
      .text_color(text)
      .cursor(ui::CursorStyle::PointingHand);
  // The active tab gets no hover style, so it keeps its selected fill under the pointer.
  if (!tab.active)
    element.hover([hovered = hsla_from_rgba(flatten_over(theme.hover_bg, resting)),
                   strong = hsla_from_rgba(theme.text_primary)](ui::Style& s) {
      s.background = ui::Background::solid_color(hovered);
      s.text.color = strong;
    });
  element.focus_visible([outline = hsla_from_rgba(theme.focus_outline)](ui::Style& s) {
    s.border_widths = ui::Edges::all(FOCUS_BORDER_WIDTH);
    s.border_color = outline;
  });

  if (tab.drag.moving && tab.drag.workspace_id == tab.workspace_id) {
    // Width plus gap is the distance from one tab's left edge to the next, so index times that
    // distance is where the tab's slot begins. The displacement is measured from this slot.
    const float offset =
        dragged_tab_displacement(tab.drag.pointer_x, tab.drag.grab_offset, tab.drag.list_origin_x, tab.index,
                                 tab.width + WORKSPACE_TAB_GAP);
    element.style([offset](ui::Style& s) {
      // A relative position moves the tab as drawn while its slot in the row stays reserved, so
      // the neighbours do not close up during the drag.
      s.position = ui::Position::Relative;
      s.inset.left = ui::px(offset);
      s.shadows = lifted_shadows();
    });
    // Moved over its neighbours, the tab the pointer carries stays on top of
    // them with its label and close button.
    element.paint_above_siblings();
  }

  // The label row takes the room the close button leaves, and its text is
  // cut with "…" rather than pushing the button out.
  ui::Div label_text = ui::div();
  label_text
      .style([](ui::Style& s) {
        // A flex item does not normally shrink below its content, so the zero minimum is what lets
        // a long label be cut.
        s.min_width = ui::px(0.0F);
        s.text.white_space = ui::WhiteSpace::NoWrap;
        s.text.ellipsis = true;
      })
      .overflow_hidden()
      .child(ui::text(tab.label));
  ui::Div label_row = ui::div();
  label_row
      .style([](ui::Style& s) {
        s.flex_grow = 1.0F;
        s.flex_shrink = 1.0F;
        s.flex_basis = ui::px(0.0F);
        s.min_width = ui::px(0.0F);
        s.display = ui::Display::Flex;
        s.direction = ui::FlexDirection::Row;
        s.align_items = ui::Align::Center;
        s.gap_x = s.gap_y = ui::px(TAB_GAP);
      })
      .child(workspace_surface::exchange_logo_mark(tab.exchange, WORKSPACE_TAB_MARK_SIZE, false, {}))
      .child(std::move(label_text));
  element.child(std::move(label_row));
  element.child(close_button(tab, theme, listeners, window));

  const std::uint64_t workspace = tab.workspace_id;
  // Selecting on the press means that a tab is already the active one when a drag of it begins.
  // Focus goes to the tab first, then the workspace is selected by id.
  element.on_mouse_down(ui::MouseButton::Left,
                        [listeners, focus = tab.focus, workspace](const ui::MouseDownEvent&, ui::UiWindow& w,
                                                                  ui::EventControl&) {
                          if (focus)
                            focus.focus(w);
                          if (listeners->select)
                            listeners->select(workspace, w);
                        });

  // The flag is kept by the window under the tab's id because the handlers are made anew in each
  // frame. A press handled by one frame's closure is so still known to the release handler of a
  // later frame.
  const std::shared_ptr<bool> middle =
      window.element_state<MiddlePress>(id, [] { return MiddlePress{}; })->pressed;
  element.on_mouse_down(ui::MouseButton::Middle, [middle](const ui::MouseDownEvent&, ui::UiWindow&,
                                                          ui::EventControl&) { *middle = true; });
  element.on_mouse_up(
      ui::MouseButton::Middle,
      [middle, listeners, workspace](const ui::MouseUpEvent&, ui::UiWindow& w, ui::EventControl&) {
        // Reads and clears the flag in one step, before the workspace is closed. A release whose
        // press began on another tab finds false here and closes nothing.
        const bool pressed_here = std::exchange(*middle, false);
        if (pressed_here && listeners->close)
          listeners->close(workspace, w);
      });
  // A press on this tab that is released elsewhere is forgotten. Otherwise a later release over
  // the tab would count as a full click.
  element.on_mouse_up_out(ui::MouseButton::Middle, [middle](const ui::MouseUpEvent&, ui::UiWindow&,
                                                            ui::EventControl&) { *middle = false; });

  element.on_key_down([listeners, workspace, index = tab.index, rendered_count = tab.count](
                          const ui::KeyDownEvent& e, ui::UiWindow& w, ui::EventControl&) {
    // The number of tabs may have changed since this frame was drawn, so it is asked for at the
    // key press, with the drawn count as fallback. If 3 were drawn and 2 remain, End leads to
    // index 1 and not to 2.
    const std::size_t count = listeners->tab_count ? listeners->tab_count() : rendered_count;
    const WorkspaceTabKeyAction action = workspace_tab_key_action(e.keystroke.key, index, count);
    switch (action.kind) {
      case WorkspaceTabKeyAction::Kind::SelectAndFocus:
        if (listeners->select_and_focus)
          listeners->select_and_focus(action.target, w);
        break;
      case WorkspaceTabKeyAction::Kind::SelectThis:
        if (listeners->select)
          listeners->select(workspace, w);
        break;
      case WorkspaceTabKeyAction::Kind::Close:
        if (listeners->close)
          listeners->close(workspace, w);
        break;
      case WorkspaceTabKeyAction::Kind::None:
        break;
    }
  });

  // The drag carries just the workspace id, so the tab can still be found after a move has changed
  // its index. At the start the listener gets the place within the tab where it was grabbed, which
  // later moves use to keep that point under the pointer.
  element.on_drag<WorkspaceTabDrag>(
      WorkspaceTabDrag{workspace},
      [listeners, width = tab.width](const WorkspaceTabDrag& drag, ui::Point grab, ui::UiWindow& w) {
        if (listeners->drag_started)
          listeners->drag_started(drag.workspace_id, workspace_tab_grab_offset(grab.x, width), w);
        return make_tab_drag_view(w);
      });
  return element;
}

}  // namespace torvelane::terminal_chrome
