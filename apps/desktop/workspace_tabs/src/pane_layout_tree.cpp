/*
 * Turns a tab's split tree into nested flex containers, one per split, with a draggable handle
 * over each seam and a market workspace for each leaf whose pane is found. A drag runs the other
 * way: the handle starts it with a WorkspaceSplitDrag, the container with the same ids turns the
 * pointer into a ratio, and move_split_divider writes that ratio to the tab, raises its generation
 * and asks for a save. The handlers hold the app weakly and find the tab again by id, since they
 * run after the render.
 */
#include "workspace_tabs/pane_layout_tree.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "native_ui/palette_colors.hpp"
#include "workspace_surface/market_workspace_view.hpp"
#include "workspace_surface/price_alert_dialog.hpp"

namespace torvelane::workspace_tabs {
namespace {

using terminal_ui::DesktopTheme;
using workspace_surface::WorkspaceSurface;

// The visible line sits in the middle of the handle.
constexpr float HANDLE_LINE_OFFSET = 3.0F;
constexpr float PANE_RIGHT_PADDING = 3.0F;
constexpr float PANE_BOTTOM_PADDING = 2.0F;

// What a split drag shows under the pointer: nothing, the layout itself
// follows the pointer.
struct SplitDragView {
  WorkspaceSplitDrag drag;
  ui::AnyElement render(ui::UiWindow&, ui::EntityContext<SplitDragView>&) {
    ui::Div mark = ui::div();
    mark.size(ui::px(1), ui::px(1)).style([](ui::Style& s) { s.opacity = 0.0F; });
    return ui::into_element(std::move(mark));
  }
};

// The pointer leads into app.tabs, so it must not be kept across a change to that list. Null means
// that no tab has the id, as when the tab was closed during a drag.
WorkspaceTab* find_tab(TerminalApp& app, std::uint64_t workspace_id) {
  const auto found = std::find_if(app.tabs.begin(), app.tabs.end(),
                                  [&](const WorkspaceTab& tab) { return tab.workspace_id == workspace_id; });
  return found == app.tabs.end() ? nullptr : &*found;
}

// The splitter's position along the container, never NaN.
float clamped_ratio(double ratio) {
  // std::fmax returns its other argument when one is NaN, so a NaN ratio becomes SPLIT_RATIO_LOW;
  // std::clamp would let it through.
  return std::fmin(std::fmax(static_cast<float>(ratio), SPLIT_RATIO_LOW), SPLIT_RATIO_HIGH);
}

ui::AnyElement render_split(const ui::WeakEntity<TerminalApp>& terminal, const WorkspaceTab& tab,
                            const PaneSplitTree& node, const DesktopTheme& theme) {
  // The two leaves that meet at the divider identify it. With leaves 1 and 2 split inside the
  // first side and leaf 3 in the second, the inner divider is (1, 2) and the outer one (2, 3), so
  // nested splits do not share a pair.
  const std::uint64_t first_pane = node.first().last_leaf_key();
  const std::uint64_t second_pane = node.second().first_leaf_key();
  ui::AnyElement first = render_pane_layout_tree(terminal, tab, node.first(), theme);
  ui::AnyElement second = render_pane_layout_tree(terminal, tab, node.second(), theme);
  const ui::SmallString container_id = split_container_id(tab.workspace_id, first_pane, second_pane);
  ui::SmallString handle_id = container_id;
  handle_id += "_handle";
  const std::uint8_t axis = node.axis();
  const bool row = axis == 0;
  const float ratio = clamped_ratio(node.ratio());

  ui::Div first_side = ui::div();
  // The first side has a fixed share of the container and neither grows nor shrinks, so its edge
  // stays exactly at the ratio at which the handle is placed.
  first_side.style([&](ui::Style& s) {
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
    s.flex_basis = ui::auto_length();
    s.min_width = s.min_height = ui::px(0);
    s.width = row ? ui::relative(ratio) : ui::percent(100);
    s.height = row ? ui::percent(100) : ui::relative(ratio);
  });
  first_side.child(std::move(first));
  ui::Div second_side = ui::div();
  // The second side starts from nothing and takes whatever the first leaves. The zero minimum
  // sizes let both sides become smaller than their content, which a flex child's automatic minimum
  // would otherwise prevent.
  second_side.style([](ui::Style& s) {
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
    s.min_width = s.min_height = ui::px(0);
  });
  second_side.child(std::move(second));

  const WorkspaceSplitDrag drag{tab.workspace_id, first_pane, second_pane, axis};
  ui::Div handle =
      render_split_handle(std::move(handle_id), axis, ratio, drag, native_ui::hsla_from_rgba(theme.border));

  ui::Div container = ui::div();
  container.id(ui::ElementId::named(container_id))
      .size(ui::percent(100), ui::percent(100))
      .style([row](ui::Style& s) {
        // The handle is positioned absolutely, so the container must be the box that its offsets
        // refer to.
        s.position = ui::Position::Relative;
        s.display = ui::Display::Flex;
        s.direction = row ? ui::FlexDirection::Row : ui::FlexDirection::Column;
        s.min_width = s.min_height = ui::px(0);
      });
  container.on_drag_move<WorkspaceSplitDrag>(
      [terminal, drag](const WorkspaceSplitDrag& moved, ui::Point pointer, ui::Bounds bounds, ui::UiWindow&) {
        // Every container hears every move; only the divider's own acts on it.
        if (moved.workspace_id != drag.workspace_id || moved.first_pane_id != drag.first_pane_id ||
            moved.second_pane_id != drag.second_pane_id)
          return;
        // The bounds are those of this container, not of the window, so the ratio is measured
        // along the same length that the first side's size is a share of.
        const std::optional<double> dragged = split_drag_ratio(moved, pointer, bounds);
        if (!dragged)
          return;
        terminal.update([&](TerminalApp& app, ui::EntityContext<TerminalApp>& cx) {
          // Redraws only when the divider really moved; a move that was too small or found no tab
          // returns false.
          if (move_split_divider(app, moved, *dragged))
            cx.notify();
        });
      });
  // The handle adds nothing to the flex layout, so the two sides fill the container without a gap
  // for it.
  container.child(std::move(first_side)).child(std::move(second_side)).child(std::move(handle));
  return ui::into_element(std::move(container));
}

}  // namespace

ui::SmallString split_container_id(std::uint64_t workspace_id, std::uint64_t first_pane_id,
                                   std::uint64_t second_pane_id) {
  ui::SmallString id = "workspace_split_";
  const auto append_number = [&id](std::uint64_t n) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
    // room and its error code need not be read.
    std::array<char, 20> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
    id += std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()));
  };
  append_number(workspace_id);
  id += "_";
  append_number(first_pane_id);
  id += "_";
  append_number(second_pane_id);
  return id;
}

// The pointer's place along the split axis as a share of the container. For a container starting
// at x = 100 and 800 wide, a pointer at x = 300 gives 200 / 800 = 0.25, which is then held within
// the two limits. Axis 1 uses y and the height instead.
std::optional<double> split_drag_ratio(const WorkspaceSplitDrag& drag, ui::Point pointer, ui::Bounds bounds) {
  const bool vertical = drag.axis == 1;
  const float extent = vertical ? bounds.size.height : bounds.size.width;
  // A container without a usable length, such as a collapsed one, gives no ratio; this also keeps
  // the division below from dividing by zero.
  if (!(std::isfinite(extent) && extent > 0.0F))
    return std::nullopt;
  const float offset = vertical ? pointer.y - bounds.origin.y : pointer.x - bounds.origin.x;
  const float share = offset / extent;
  // This has to come before the clamp, which would pass a NaN on unchanged.
  if (!std::isfinite(share))
    return std::nullopt;
  // A pointer dragged beyond the container stops the divider at the nearer limit instead of ending
  // the move.
  return static_cast<double>(std::clamp(share, SPLIT_RATIO_LOW, SPLIT_RATIO_HIGH));
}

bool move_split_divider(TerminalApp& app, const WorkspaceSplitDrag& drag, double ratio) {
  WorkspaceTab* tab = find_tab(app, drag.workspace_id);
  if (tab == nullptr)
    return false;
  const std::optional<double> current =
      tab->pane_workspace.divider_ratio(drag.first_pane_id, drag.second_pane_id);
  // Tiny moves are dropped so that they do not each cause a save and a redraw. The comparison is
  // with the ratio in the tree, not the last pointer position, so a slow drag still adds up until
  // it passes the step.
  if (current && std::fabs(*current - ratio) < SPLIT_RATIO_STEP)
    return false;
  if (!tab->pane_workspace.move_divider(drag.first_pane_id, drag.second_pane_id, ratio))
    return false;
  // Raised before the save is requested, so that the request already finds the tab with its new
  // generation.
  tab->raise_generation();
  app.persist_workspace_layout();
  return true;
}

ui::AnyElement render_pane_layout_tree(const ui::WeakEntity<TerminalApp>& terminal, const WorkspaceTab& tab,
                                       const PaneSplitTree& node, const DesktopTheme& theme) {
  if (node.is_leaf())
    return render_workspace_pane(terminal, tab, node.key(), theme);
  return render_split(terminal, tab, node, theme);
}

ui::AnyElement render_workspace_pane(const ui::WeakEntity<TerminalApp>& terminal, const WorkspaceTab& tab,
                                     std::uint64_t pane_id, const DesktopTheme& theme) {
  const auto found = std::find_if(tab.panes.begin(), tab.panes.end(),
                                  [&](const WorkspacePane& pane) { return pane.pane_id == pane_id; });
  // A leaf whose pane is not in the tab still yields an empty element, so the split around it
  // keeps both its sides.
  if (found == tab.panes.end())
    return ui::into_element(ui::div());
  const WorkspacePane& pane = *found;
  const WorkspaceSurface& surface = pane.surface.read();

  ui::Div element = ui::div();
  // The pane takes the keyboard for its chart.
  element.id(ui::ElementId::numbered_as("workspace_pane", pane_id))
      .track_focus(pane.focus_handle)
      .size(ui::percent(100), ui::percent(100))
      .style([](ui::Style& s) {
        s.position = ui::Position::Relative;
        s.min_width = s.min_height = ui::px(0);
        // Padding on two edges only gives neighbouring panes a single gap between them, not one
        // from each side.
        s.padding.right = ui::px(PANE_RIGHT_PADDING);
        s.padding.bottom = ui::px(PANE_BOTTOM_PADDING);
      });
  // Copied because the handlers outlive this call and must not hold the reference to the tab.
  const std::uint64_t workspace_id = tab.workspace_id;
  element.on_mouse_down(ui::MouseButton::Left,
                        [terminal, workspace_id, pane_id, focus = pane.focus_handle](
                            const ui::MouseDownEvent&, ui::UiWindow& window, ui::EventControl&) {
                          terminal.update([&](TerminalApp& app, TerminalApp::Context& cx) {
                            (void)app.make_pane_active(workspace_id, pane_id, cx);
                          });
                          // Even an already active pane takes the keyboard.
                          if (focus)
                            focus.focus(window);
                        });
  // Unlike the left button, the right one passes on the pointer's position and leaves the keyboard
  // focus alone here.
  element.on_mouse_down(
      ui::MouseButton::Right,
      [terminal, workspace_id, pane_id](const ui::MouseDownEvent& event, ui::UiWindow&, ui::EventControl&) {
        terminal.update([&](TerminalApp& app, TerminalApp::Context& cx) {
          app.activate_pane(workspace_id, pane_id, event.position, cx);
        });
      });

  element.child(workspace_surface::render_market_workspace(
      workspace_surface::market_workspace_args(pane.surface, theme, pane_id)));
  // The dialog exists only while it is open. Its listeners get a weak handle, so the rendered
  // element does not keep the surface alive.
  if (surface.price_alert_dialog) {
    element.child(workspace_surface::render_price_alert_dialog(
        *surface.price_alert_dialog, surface.price_alerts(), surface.alert_notice, theme,
        workspace_surface::price_alert_dialog_listeners(pane.surface.downgrade())));
  }
  return ui::into_element(std::move(element));
}

// The handle is a strip wider than the line it shows, which makes it easier to grab; only the
// inner line has a colour. It is placed by the same ratio that sizes the first side, so the two
// must be given the same value.
ui::Div render_split_handle(ui::SmallString id, std::uint8_t axis, float ratio, WorkspaceSplitDrag drag,
                            ui::Hsla colour) {
  const bool row = axis == 0;
  ui::Div line = ui::div();
  line.bg(colour).style([row](ui::Style& s) {
    s.position = ui::Position::Absolute;
    if (row) {
      s.inset.left = ui::px(HANDLE_LINE_OFFSET);
      s.inset.top = ui::px(0);
      s.width = ui::px(1);
      s.height = ui::percent(100);
    } else {
      s.inset.top = ui::px(HANDLE_LINE_OFFSET);
      s.inset.left = ui::px(0);
      s.width = ui::percent(100);
      s.height = ui::px(1);
    }
  });

  ui::Div handle = ui::div();
  handle.id(ui::ElementId::named(id)).occlude().style([row, ratio](ui::Style& s) {
    s.position = ui::Position::Absolute;
    // Centred on the divider line: the handle starts half its thickness before it.
    if (row) {
      s.inset.left = ui::relative(ratio);
      s.inset.top = ui::px(0);
      s.margin.left = ui::px(-SPLIT_HANDLE_THICKNESS / 2.0F);
      s.width = ui::px(SPLIT_HANDLE_THICKNESS);
      s.height = ui::percent(100);
      s.cursor = ui::CursorStyle::ResizeColumn;
    } else {
      s.inset.top = ui::relative(ratio);
      s.inset.left = ui::px(0);
      s.margin.top = ui::px(-SPLIT_HANDLE_THICKNESS / 2.0F);
      s.width = ui::percent(100);
      s.height = ui::px(SPLIT_HANDLE_THICKNESS);
      s.cursor = ui::CursorStyle::ResizeRow;
    }
  });
  handle.on_drag<WorkspaceSplitDrag>(
      std::move(drag), [](const WorkspaceSplitDrag& value, ui::Point, ui::UiWindow& window) {
        // The view keeps its own copy of the drag value, as it is created only once a drag begins.
        return ui::AnyView(window.app().entities().create<SplitDragView>(SplitDragView{value}));
      });
  handle.child(std::move(line));
  return handle;
}

}  // namespace torvelane::workspace_tabs
