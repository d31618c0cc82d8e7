// The workspace layout client: the thread "torvelane-workspace-layout-client"
// that writes the workspace state file for the window, so that the UI thread
// never touches the file while the window is open. The UI leaves its newest
// request in the request slot and rings a doorbell of one signal; the client
// waits until the rings stop for a quiet window, merges the newest request
// into the state on disk, writes it, and leaves one acknowledgement carrying
// the request's generation. It holds neither slot's lock while it reads or
// writes the file, and ends once the doorbell has no sender left, after it
// served a ring still waiting.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "foundation/deadline.hpp"
#include "workspace_persistence/workspace_state.hpp"
#include "workspace_tabs/layout_save_slots.hpp"
#include "workspace_tabs/thread_spawner.hpp"

namespace torvelane::workspace_tabs {

inline constexpr std::string_view WORKSPACE_LAYOUT_CLIENT_THREAD = "torvelane-workspace-layout-client";
inline constexpr std::string_view LAYOUT_CLIENT_START_FAILED = "workspace layout client could not start";
inline constexpr foundation::Duration LAYOUT_QUIET_WINDOW = std::chrono::milliseconds(100);

// The request put into the stored state: its tabs and active workspace in
// place of the stored ones, the revision one up and the generation at least
// one up, both stopping at the largest value; everything else as stored.
workspace_persistence::WorkspaceState merge_layout_request(workspace_persistence::WorkspaceState stored,
                                                           LayoutSaveRequest request);

// One save: loads the stored state (a missing or unreadable file gives the
// default one), merges, writes; the acknowledgement of `request`.
LayoutSaveAck save_layout_request(LayoutSaveRequest request);

// The thread's body.
void run_workspace_layout_client(LayoutWakeReceiver doorbell, SharedLayoutSaveSlots slots,
                                 foundation::Duration quiet_window = LAYOUT_QUIET_WINDOW);

// Starts the detached thread over new slots and a doorbell of one signal;
// the doorbell's sending end and the slots. When the thread cannot start,
// writes "Torvelane workspace persistence could not start: workspace layout
// client could not start" to standard error and gives none.
struct LayoutClientConnection {
  LayoutWakeSender doorbell;
  SharedLayoutSaveSlots slots;
};
std::optional<LayoutClientConnection> start_workspace_layout_client(
    const ThreadSpawner& spawn, foundation::Duration quiet_window = LAYOUT_QUIET_WINDOW);

}  // namespace torvelane::workspace_tabs
