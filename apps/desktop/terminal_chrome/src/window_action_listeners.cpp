/*
 * Connects window and workspace actions to the root element. Actions that touch workspaces go
 * through on_record, which runs a body inside an update of the record and does nothing once the
 * record is gone. Minimize, zoom and fullscreen need just the platform window and are registered
 * directly. Tab steps get their target from tab_step_target, then change the record and move the
 * keyboard focus along.
 */
#include "terminal_chrome/window_action_listeners.hpp"

#include <functional>
#include <utility>

#include "terminal_chrome/window_actions.hpp"

namespace torvelane::terminal_chrome {

namespace {

using workspace_tabs::TerminalApp;
using Context = ui::EntityContext<TerminalApp>;
using Body = std::function<void(TerminalApp&, ui::UiWindow&, Context&)>;

// A listener that runs `body` inside an update of the record while it lives.
template <typename A>
void on_record(ui::Div& root, const ui::WeakEntity<TerminalApp>& weak, Body body) {
  root.on_action<A>([weak, body = std::move(body)](const A&, ui::UiWindow& window) {
    weak.update([&](TerminalApp& app, Context& cx) { body(app, window, cx); });
  });
}

// The target is tested again after select_workspace, because that call may change the record and
// the index was computed before it.
void select_step(TerminalApp& app, TabStep step, ui::UiWindow& window, Context& cx) {
  const std::optional<std::size_t> target = tab_step_target(step, app.active_tab, app.tabs.size());
  if (!target)
    return;
  app.select_workspace(*target, cx);
  if (*target < app.tabs.size())
    app.tabs[*target].focus_handle.focus(window);
}

// Moves the active tab by one place. The focus line reads active_tab afresh after the move, not
// the old index, and runs only if move_workspace reports a change, so a refused move leaves the
// focus alone.
void move_step(TerminalApp& app, TabStep step, ui::UiWindow& window, Context& cx) {
  const std::optional<std::size_t> target = tab_step_target(step, app.active_tab, app.tabs.size());
  if (!target)
    return;
  if (app.move_workspace(app.tabs[app.active_tab].workspace_id, *target, cx))
    app.tabs[app.active_tab].focus_handle.focus(window);
}

}  // namespace

// The record decides whether closing this workspace should also end the window, and says so
// through close_requested. The flag must therefore be read after the call. The tab's close
// listener and the CloseWorkspace action both come through here.
void close_workspace_in_window(TerminalApp& app, std::uint64_t workspace_id, ui::UiWindow& window,
                               Context& cx) {
  app.close_workspace(workspace_id, window, cx);
  if (app.close_requested)
    window.window().close();
}

// The layout is flushed before the window goes. If the flush returns false the window stays open.
void close_window_after_flush(TerminalApp& app, ui::UiWindow& window) {
  if (app.flush_workspace_layout_on_close())
    window.window().close();
}

void add_window_action_listeners(ui::Div& root, const ui::WeakEntity<TerminalApp>& app,
                                 const ui::FocusHandle& terminal_focus) {
  root.on_action<MinimizeWindow>(
      [](const MinimizeWindow&, ui::UiWindow& window) { window.window().minimize(); });
  root.on_action<ZoomWindow>([](const ZoomWindow&, ui::UiWindow& window) {
    // Fullscreen is tested first, so zooming a fullscreen window just leaves fullscreen and does
    // not change the maximized state in the same step. Otherwise the action switches between
    // maximized and restored.
    ui::Window& platform = window.window();
    if (platform.is_fullscreen())
      platform.set_fullscreen(false);
    else if (platform.is_maximized())
      platform.restore();
    else
      platform.maximize();
  });
  on_record<NewWorkspace>(
      root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) { a.new_workspace(window, cx); });
  on_record<SelectNextWorkspace>(root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) {
    select_step(a, TabStep::SelectNext, window, cx);
  });
  on_record<SelectPreviousWorkspace>(root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) {
    select_step(a, TabStep::SelectPrevious, window, cx);
  });
  on_record<MoveWorkspaceLeft>(root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) {
    move_step(a, TabStep::MoveLeft, window, cx);
  });
  on_record<MoveWorkspaceRight>(root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) {
    move_step(a, TabStep::MoveRight, window, cx);
  });
  on_record<CloseWorkspace>(root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) {
    close_workspace_in_window(a, a.tabs[a.active_tab].workspace_id, window, cx);
  });
  on_record<SplitPaneHorizontal>(root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) {
    a.split_active_pane(0, window, cx);
  });
  on_record<SplitPaneVertical>(root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) {
    a.split_active_pane(1, window, cx);
  });
  on_record<ClosePane>(
      root, app, [](TerminalApp& a, ui::UiWindow& window, Context& cx) { a.close_active_pane(window, cx); });
  // Keeps its own copy of the focus handle, so it works without the record. Focus is set after the
  // mode change, so keys go to the terminal again whichever element had the focus before.
  root.on_action<ToggleFullscreen>([focus = terminal_focus](const ToggleFullscreen&, ui::UiWindow& window) {
    ui::Window& platform = window.window();
    platform.set_fullscreen(!platform.is_fullscreen());
    focus.focus(window);
  });
  on_record<CloseWindow>(
      root, app, [](TerminalApp& a, ui::UiWindow& window, Context&) { close_window_after_flush(a, window); });
}

}  // namespace torvelane::terminal_chrome
