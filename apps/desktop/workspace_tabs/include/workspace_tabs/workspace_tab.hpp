// The terminal window's tab and pane records: one WorkspaceTab per workspace
// in display order, each holding its panes in the leaf order of its split
// layout, plus the visibility codes a pane's surface and session carry. Plain
// values of the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "chart_integration/pane_workspace.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_tabs {

// Written into a surface and sent on its session.
enum class PaneVisibility : std::uint8_t { Shown = 0, Hidden = 1, Closed = 2 };

constexpr std::uint8_t code(PaneVisibility visibility) noexcept {
  return static_cast<std::uint8_t>(visibility);
}

struct WorkspacePane {
  ui::Entity<workspace_surface::WorkspaceSurface> surface;
  std::uint64_t pane_id = 0;
  std::uint64_t consumer_id = 0;
  ui::FocusHandle focus_handle;
};

inline constexpr std::uint64_t FIRST_TAB_GENERATION = 1;

struct WorkspaceTab {
  std::string label;
  // In the leaf order of `pane_workspace`; never empty.
  std::vector<WorkspacePane> panes;
  chart_integration::PaneWorkspace pane_workspace;
  ui::FocusHandle focus_handle;
  std::uint64_t workspace_id = 0;
  // Always below panes.size().
  std::size_t active_pane = 0;
  // Raised by every split, pane close and activation; stops at the largest value.
  std::uint64_t generation = FIRST_TAB_GENERATION;

  void raise_generation() noexcept {
    if (generation != std::numeric_limits<std::uint64_t>::max())
      ++generation;
  }
};

// The label a new tab gets: "Workspace {}" with its workspace id.
std::string workspace_label(std::uint64_t workspace_id);

// The tab at position i takes tab-order index 2 x i and is a tab stop; the
// odd indices between are its close control's.
void renumber_tab_focus_order(std::vector<WorkspaceTab>& tabs);

}  // namespace torvelane::workspace_tabs
