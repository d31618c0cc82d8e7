// A terminal window's first tabs, in one of two ways: the tabs and panes of
// the restored workspace, each pane on the market session the desktop
// runtime already built for it, with layout persistence on; or one default
// workspace on a single fixed session, with persistence off. Whatever cannot
// be shown is left out without a notice, and the sessions no pane took are
// released. UI thread, once per window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "market_worker/market_session.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_surface/workspace_surface.hpp"
#include "workspace_tabs/market_workspace_runtime.hpp"
#include "workspace_tabs/terminal_app.hpp"
#include "workspace_tabs/terminal_start.hpp"

namespace torvelane::workspace_tabs {

struct TabsSeed {
  MarketWorkspaceRuntime market_workspace_runtime;
  // One per restored chart pane; each names its workspace, pane and consumer.
  std::vector<market_worker::MarketSessionHandle> workspace_sessions;
  workspace_persistence::WorkspaceState workspace_state;
  workspace_surface::SharedState shared_state;
  std::uint32_t chart_chrome = workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS;
};

struct PaneSeed {
  market_worker::MarketSessionHandle session;
  std::optional<MarketWorkspaceRuntime> market_workspace_runtime;
  workspace_surface::SharedState shared_state;
  std::uint32_t chart_chrome = workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS;
};

// The start record of the restored workspace. A pane is bound to the session
// of its workspace and pane id; a leaf whose pane has no session leaves the
// layout, its sibling taking the split's place; a tab without panes, without
// a layout or with one the pane workspace refuses is left out. When no tab
// is left, the first session opens a tab of its own ("Workspace {}" with its
// workspace id, one pane), so that the window always has one. None only when
// there is no session at all.
std::optional<TerminalStart> restore_initial_tabs(TabsSeed& seed, ui::UiWindow& window);

// The start record of one default workspace: "Workspace 1", workspace, pane
// and consumer id 1, on the seed's session.
TerminalStart named_workspace_start(PaneSeed seed, ui::UiWindow& window);

ui::Entity<TerminalApp> create_named_workspace(PaneSeed seed, ui::UiWindow& window,
                                               const WorkspaceServiceThreads& threads = {});
// None only when the seed has no session to show.
std::optional<ui::Entity<TerminalApp>> build_initial_workspace_tabs(
    TabsSeed seed, ui::UiWindow& window, const WorkspaceServiceThreads& threads = {});

}  // namespace torvelane::workspace_tabs
