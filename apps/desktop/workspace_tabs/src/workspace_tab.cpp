/*
 * Builds a workspace's label from its id and keeps the tabs' focus order in step with their
 * places.
 */
#include "workspace_tabs/workspace_tab.hpp"

#include <string>

namespace torvelane::workspace_tabs {

std::string workspace_label(std::uint64_t workspace_id) {
  return "Workspace " + std::to_string(workspace_id);
}

// Gives the tabs even indices 0, 2, 4, so the third gets 4; run again after tabs are added,
// removed or moved.
void renumber_tab_focus_order(std::vector<WorkspaceTab>& tabs) {
  for (std::size_t i = 0; i < tabs.size(); ++i)
    tabs[i].focus_handle.tab_index(static_cast<int>(2 * i)).tab_stop(true);
}

}  // namespace torvelane::workspace_tabs
