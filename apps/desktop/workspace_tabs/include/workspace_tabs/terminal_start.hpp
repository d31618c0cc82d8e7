// What a terminal window starts from: its first workspace tabs with their
// panes already built, the tab to show, the saved revision and generation
// the layout persistence continues from, the packed chart chrome, and whether
// the window saves its layout at all. Built once per window on the UI thread
// and handed whole to TerminalApp::create_root_view.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_tabs/market_workspace_runtime.hpp"
#include "workspace_tabs/thread_spawner.hpp"
#include "workspace_tabs/workspace_tab.hpp"

namespace torvelane::workspace_tabs {

enum class LayoutPersistence : std::uint8_t { Off, On };

struct TerminalStart {
  // The tab shown first; the first tab when it names none.
  std::optional<std::uint64_t> active_workspace_id;
  std::optional<MarketWorkspaceRuntime> market_workspace_runtime;
  // At least one.
  std::vector<WorkspaceTab> tabs;
  std::uint64_t saved_workspace_revision = 0;
  std::uint64_t layout_generation = 1;
  std::uint32_t chart_chrome = workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS;
  // On starts the layout client thread; Off never writes the workspace file.
  LayoutPersistence layout_persistence = LayoutPersistence::Off;
};

// How the window's background threads are started; tests replace the start.
struct WorkspaceServiceThreads {
  ThreadSpawner spawn = named_thread_spawner();
};

}  // namespace torvelane::workspace_tabs
