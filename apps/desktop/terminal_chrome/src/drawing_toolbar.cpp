/*
 * Draws the drawing toolbar along the left edge, or a single expand button while it is collapsed.
 * Each render takes a fresh snapshot of the active pane's chart, which decides what is enabled,
 * pressed or marked as the current tool. Choosing a tool reaches the panes of the whole active
 * tab, whereas delete, lock and clear act on the active pane's surface alone. The tool and action
 * buttons scroll together in one column, with the collapse button fixed below them.
 */
#include "terminal_chrome/drawing_toolbar.hpp"

#include <string>
#include <utility>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "native_ui/tooltip_view.hpp"
#include "ui_assets/icon.hpp"
#include "workspace_surface/drawing_toolbar_buttons.hpp"

namespace torvelane::terminal_chrome {

namespace {

using native_ui::flatten_over;
using native_ui::hsla_from_rgba;
using workspace_surface::WorkspaceSurface;
using workspace_tabs::TerminalApp;

constexpr float COLUMN_GAP = 4.0F;
constexpr float COLUMN_PADDING = 8.0F;

// Gives the panes of the active tab the same tool, not just the active pane. A tab index past the
// end makes the call do nothing.
void select_drawing_tool_in_active_tab(TerminalApp& app, std::uint8_t tool) {
  if (app.active_tab >= app.tabs.size())
    return;
  // A copy: a surface's update may notify the window, which must not see
  // the walk's list change under it.
  std::vector<ui::Entity<WorkspaceSurface>> surfaces;
  for (const workspace_tabs::WorkspacePane& pane : app.tabs[app.active_tab].panes)
    surfaces.push_back(pane.surface);
  for (const ui::Entity<WorkspaceSurface>& surface : surfaces) {
    if (surface)
      surface.update(
          [tool](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.select_drawing_tool(tool, cx); });
  }
}

struct ActionRow {
  std::string_view id;
  std::string_view tooltip;
  ui_assets::UiIcon icon;
  float icon_size;
  // A member function pointer lets one loop build the buttons: the row says which surface method
  // to run, and the loop supplies the surface and context.
  void (WorkspaceSurface::*run)(WorkspaceSurface::Context&);
};
// The order is tied to the enabled and pressed arrays in render_drawing_toolbar, which use the
// same index: 0 delete, 1 lock, 2 clear. Moving a row means moving its entries there too.
constexpr std::array<ActionRow, 3> ACTIONS{{
    {"drawing_delete_selected", "Delete selected chart object", ui_assets::UiIcon::Delete, 24.0F,
     &WorkspaceSurface::delete_chart_selection},
    {"drawing_lock_selected", "Lock or unlock selected drawing", ui_assets::UiIcon::LockKeyhole, 20.0F,
     &WorkspaceSurface::toggle_selected_drawing_lock},
    {"drawing_clear_all", "Clear all drawings", ui_assets::UiIcon::Eraser, 24.0F,
     &WorkspaceSurface::remove_drawings},
}};

ui::Div column(float padding) {
  ui::Div d = ui::div();
  d.flex_col().style([padding](ui::Style& s) {
    s.align_items = ui::Align::Center;
    s.gap_x = s.gap_y = ui::px(COLUMN_GAP);
    s.padding.top = s.padding.bottom = ui::px(padding);
    s.width = ui::percent(100);
  });
  return d;
}

ui::Accessibility button_named(std::string_view words) {
  ui::Accessibility a;
  a.role = ui::AccessRole::Button;
  a.name = words;
  return a;
}

// The collapse and the expand button share everything but their place and
// their words.
ui::Div toggle_button(std::string_view id, std::string_view words, const terminal_ui::DesktopTheme& theme,
                      const DrawingToolbarListeners& listeners) {
  // The hover colour is blended with the surface and made opaque because it replaces the button's
  // background. The expand button floats over other content, which a translucent colour would let
  // through.
  const ui::Hsla hover = hsla_from_rgba(flatten_over(theme.hover_bg, theme.surface)).with_alpha(1.0F);
  ui::Div button = ui::div();
  button.id(ui::ElementId::named(id))
      .flex()
      .items_center()
      .justify_center()
      .cursor(ui::CursorStyle::PointingHand)
      .text_color(hsla_from_rgba(theme.icon))
      .hover([hover](ui::Style& s) { s.background = ui::Background::solid_color(hover); })
      .accessibility(button_named(words))
      .style([border = hsla_from_rgba(theme.border)](ui::Style& s) {
        s.flex_grow = 0.0F;
        s.flex_shrink = 0.0F;
        s.height = ui::px(DRAWING_TOOLBAR_TOGGLE_HEIGHT);
        s.border_widths.top = 1.0F;
        s.border_color = border;
      })
      .tooltip([text = ui::element_string(words), theme](ui::UiWindow& w) {
        return native_ui::build_tooltip_view(std::string(text), theme, w);
      });
  // Without a listener the button still shows its tooltip and hover colour but does nothing when
  // pressed.
  if (listeners.toggle) {
    button.on_mouse_down(
        ui::MouseButton::Left,
        [toggle = listeners.toggle](const ui::MouseDownEvent&, ui::UiWindow& w, ui::EventControl& c) {
          // The press is stopped after the toggle so that it doesn't also act on whatever lies
          // behind the button.
          toggle(w);
          c.stop_propagation();
        });
  }
  ui_assets::Icon icon(ui_assets::UiIcon::LayoutAlignLeft);
  icon.size = DRAWING_TOOLBAR_TOGGLE_ICON;
  button.child(ui_assets::into_element(std::move(icon)));
  return button;
}

}  // namespace

// Without a chart view the default state is returned untouched. Otherwise the tools are enabled
// and the three actions depend on what is selected or drawn.
DrawingToolbarState drawing_toolbar_state(const WorkspaceSurface& active) {
  DrawingToolbarState state;
  if (!active.chart_view)
    return state;
  const workspace_surface::ChartView& view = active.chart_view->read();
  state.tools_enabled = true;
  state.active_tool = view.active_tool;
  const std::optional<std::uint32_t>& drawing = view.engine.selected_drawing();
  // A highlight on series 0 doesn't count for deletion. With no drawing selected, a highlight on
  // series 0 leaves delete disabled and one on series 2 enables it; locking needs a selected
  // drawing in either case.
  const bool series =
      view.engine.series_highlight().has_value() && view.engine.series_highlight()->series != 0;
  state.delete_enabled = drawing.has_value() || series;
  state.lock_enabled = drawing.has_value();
  // The has_value test must stay in front, as it guards the dereference of the drawing id.
  state.lock_pressed = drawing.has_value() && view.locked_ids.contains(*drawing);
  state.clear_enabled = !view.engine.drawings.empty();
  return state;
}

// Yields one button per call and advances walk.next, so the caller loops until nullopt. A null
// theme ends the walk at once, before it can be dereferenced below.
std::optional<ui::AnyElement> drawing_tool_buttons_next(DrawingToolButtons& walk) {
  if (walk.next >= DRAWING_TOOLS.size() || walk.theme == nullptr)
    return std::nullopt;
  const DrawingToolRow& row = DRAWING_TOOLS[walk.next++];
  // Stays empty while the tools are disabled, which leaves the button without an action to run.
  ui::ElementFn<void(ui::UiWindow&)> run;
  if (walk.enabled) {
    run = [app = walk.app, tool = row.tool_code](ui::UiWindow&) {
      app.update(
          [tool](TerminalApp& a, TerminalApp::Context&) { select_drawing_tool_in_active_tab(a, tool); });
    };
  }
  return workspace_surface::drawing_toolbar_button_element(row.id, row.label, row.icon_size, row.icon,
                                                           row.tool_code == walk.active_tool, std::move(run),
                                                           *walk.theme, row.icon_set == 1);
}

ui::AnyElement render_drawing_toolbar(const TerminalApp& app, const ui::WeakEntity<TerminalApp>& handle,
                                      const DrawingToolbarListeners& listeners) {
  const terminal_ui::DesktopTheme& theme = app.theme;
  const ui::Hsla background = hsla_from_rgba(theme.surface);
  const ui::Hsla border = hsla_from_rgba(theme.border);
  // The expand button sits at the bottom left with the toolbar's full width, the same place the
  // collapse button has in the open toolbar, so pressing again without moving the pointer switches
  // back.
  if (app.drawing_toolbar_collapsed) {
    ui::Div expand = toggle_button("drawing_toolbar_expand", "Expand drawing toolbar", theme, listeners);
    expand.bg(background).style([border](ui::Style& s) {
      s.position = ui::Position::Absolute;
      s.inset.left = ui::px(0);
      s.inset.bottom = ui::px(0);
      s.width = ui::px(DRAWING_TOOLBAR_WIDTH);
      s.border_widths.right = 1.0F;
      s.border_color = border;
    });
    return ui::into_element(std::move(expand));
  }

  // The expanded toolbar requires valid active tab and pane indices, since both are used directly.
  // The collapsed branch returns before either is needed.
  const workspace_tabs::WorkspaceTab& tab = app.tabs[app.active_tab];
  const ui::Entity<WorkspaceSurface>& surface = tab.panes[tab.active_pane].surface;
  const WorkspaceSurface& active = surface.read();
  const DrawingToolbarState state = drawing_toolbar_state(active);

  ui::Div tools = column(COLUMN_PADDING);
  tools.id(ui::ElementId::named("drawing_tool_column"))
      .overflow_y_scroll(active.drawing_toolbar_scroll)
      .style([](ui::Style& s) {
        // Full height with a minimum of 0 lets the column be shorter than its buttons, which is
        // what makes it scroll instead of growing with them.
        s.height = ui::percent(100);
        s.min_height = ui::px(0);
      });
  DrawingToolButtons walk{0, handle, &theme, state.active_tool, state.tools_enabled};
  while (std::optional<ui::AnyElement> button = drawing_tool_buttons_next(walk))
    tools.child(std::move(*button));

  ui::Div actions = column(COLUMN_PADDING);
  actions.style([border](ui::Style& s) {
    s.flex_shrink = 0.0F;
    s.border_widths.top = 1.0F;
    s.border_color = border;
  });
  const std::array<bool, 3> enabled{state.delete_enabled, state.lock_enabled, state.clear_enabled};
  // Only the lock has a pressed state; delete and clear are single actions.
  const std::array<bool, 3> pressed{false, state.lock_pressed, false};
  for (std::size_t i = 0; i < ACTIONS.size(); ++i) {
    workspace_surface::DrawingToolbarButton<WorkspaceSurface> button{
        ACTIONS[i].id,
        ACTIONS[i].tooltip,
        [run = ACTIONS[i].run](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { (s.*run)(cx); },
        ACTIONS[i].icon_size,
        static_cast<std::uint8_t>(ACTIONS[i].icon),
        pressed[i],
        enabled[i]};
    actions.child(workspace_surface::drawing_toolbar_action_button(std::move(button), surface, theme));
  }
  // The actions go inside the scrolling column, so in a low window they scroll along with the
  // tools instead of taking a fixed share of the height.
  tools.child(std::move(actions));

  ui::Div area = ui::div();
  area.style([](ui::Style& s) {
    s.position = ui::Position::Relative;
    // A basis of 0 with grow 1 gives the area the height left over by the collapse button,
    // whatever its contents need. The relative position makes it the frame for parts placed inside
    // it.
    s.flex_grow = 1.0F;
    s.flex_shrink = 1.0F;
    s.flex_basis = ui::percent(0);
    s.width = ui::percent(100);
    s.min_height = ui::px(0);
  });
  area.child(std::move(tools));
  // Shares the column's scroll handle but is its sibling, so it follows the scroll position
  // without being scrolled away itself.
  area.child(ui_assets::ThinScrollbar{active.drawing_toolbar_scroll, hsla_from_rgba(theme.text_muted)});

  ui::Div toolbar = ui::div();
  toolbar.id(ui::ElementId::named("drawing_toolbar"))
      .flex_col()
      .overflow_hidden()
      .bg(background)
      .style([border](ui::Style& s) {
        s.position = ui::Position::Absolute;
        s.inset.top = s.inset.bottom = s.inset.left = ui::px(0);
        s.width = ui::px(DRAWING_TOOLBAR_WIDTH);
        s.align_items = ui::Align::Center;
        s.border_widths.right = 1.0F;
        s.border_color = border;
      });
  toolbar.child(std::move(area));
  ui::Div collapse = toggle_button("drawing_toolbar_collapse", "Collapse drawing toolbar", theme, listeners);
  collapse.w(ui::percent(100));
  // Added outside the scrolling area, so it stays in view however far the tools are scrolled.
  toolbar.child(std::move(collapse));
  return ui::into_element(std::move(toolbar));
}

}  // namespace torvelane::terminal_chrome
