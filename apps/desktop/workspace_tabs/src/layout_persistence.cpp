/*
 * Hands the window's layout to the layout client thread and settles the acknowledgements that come
 * back. A layout that differs from the last snapshot handed over goes into the request slot under
 * the next generation, and the doorbell is rung. That generation ties the two directions together,
 * since only an acknowledgement carrying the current one counts. Closing runs the same path once
 * more, waits a limited time for the answer and then retires the panes' sessions.
 */
#include <algorithm>
#include <limits>
#include <thread>

#include "foundation/deadline.hpp"
#include "workspace_tabs/layout_snapshot.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::workspace_tabs {

namespace {

constexpr std::uint64_t GENERATION_LIMIT = std::numeric_limits<std::uint64_t>::max();

// Gives 0 when active_tab lies outside the tabs, as with an empty list.
std::uint64_t active_workspace_id(const TerminalApp& app) {
  return app.active_tab < app.tabs.size() ? app.tabs[app.active_tab].workspace_id : 0;
}

}  // namespace

void TerminalApp::persist_workspace_layout() {
  if (!layout_client_wake || !layout_slots)
    return;
  const std::uint64_t active_id = active_workspace_id(*this);
  if (active_id == persisted_active_workspace_id &&
      snapshot_matches(tabs, persisted_tabs, persisted_chart_memos, snapshot_scratch))
    return;
  const std::uint64_t generation = layout_generation;
  // The request carries generation + 1, which would wrap to 0 here.
  if (generation == GENERATION_LIMIT) {
    workspace_notice = std::string(LAYOUT_GENERATION_EXHAUSTED);
    return;
  }
  refresh_workspace_state_snapshot(tabs, persisted_tabs, persisted_chart_memos, next_persisted_tabs,
                                   next_persisted_chart_memos, snapshot_scratch);
  exchange_kept_records(persisted_tabs, next_persisted_tabs, snapshot_scratch);
  // The request is copied over the storage of the one the slot gave back, so
  // that a drag, whose steps come faster than the client takes them, copies
  // without allocating.
  LayoutSaveRequest request = std::move(spare_layout_request).value_or(LayoutSaveRequest{});
  assign_workspace_tab_states(request.workspace_tabs, next_persisted_tabs);
  // At generation 7 the request carries 8, but the member stays 7 until the doorbell has accepted
  // the ring.
  request.layout_generation = generation + 1;
  request.active_workspace_id = active_id;
  spare_layout_request = layout_slots->put_request(std::move(request));
  // A full doorbell is already rung: the client reads the slot, which now
  // holds this request.
  if (auto rung = layout_client_wake->try_send(LayoutWake{});
      !rung && rung.error() == foundation::TrySendError::Disconnected) {
    workspace_notice = std::string(LAYOUT_CLIENT_UNAVAILABLE);
    // The last snapshot handed over gets back what the new one took.
    exchange_kept_records(persisted_tabs, next_persisted_tabs, snapshot_scratch);
    return;
  }
  // Reached only once the request is handed over. After a failed ring the old snapshot and
  // generation still stand, so the next call sees the difference and tries again.
  layout_generation = generation + 1;
  layout_save_in_flight = true;
  layout_save_error.reset();
  // The snapshot replaced becomes the storage of the next one.
  persisted_tabs.swap(next_persisted_tabs);
  persisted_chart_memos.swap(next_persisted_chart_memos);
  persisted_active_workspace_id = active_id;
}

LayoutAckOutcome TerminalApp::apply_layout_ack(LayoutSaveAck ack) {
  // If 8 and then 9 were handed over, the answer to 8 is stale and the save still counts as in
  // flight until 9 is answered.
  if (ack.layout_generation != layout_generation)
    return LayoutAckOutcome::Stale;
  layout_save_in_flight = false;
  if (!ack.result) {
    layout_save_error = std::move(ack.result).error();
    return LayoutAckOutcome::Failed;
  }
  const workspace_persistence::WorkspaceState& saved = *ack.result;
  // The file may have been ahead of the window: if request 9 was saved as generation 12, the next
  // request carries 13.
  saved_workspace_revision = saved.workspace_revision;
  // The generation only grows, whatever the client reports.
  layout_generation = std::max(layout_generation, saved.layout_generation);
  layout_save_error.reset();
  return LayoutAckOutcome::Saved;
}

bool TerminalApp::flush_workspace_layout_on_close() {
  if (layout_flushed)
    return false;
  // Set before the work, so a second call neither saves nor waits again.
  layout_flushed = true;
  persist_workspace_layout();
  if (layout_client_wake && layout_slots) {
    // Also true when the layout had not changed but an earlier save is still unanswered.
    if (layout_save_in_flight) {
      const foundation::Deadline deadline = foundation::Deadline::after(LAYOUT_FLUSH_WAIT);
      for (;;) {
        // Checked before the deadline, so an answer that arrived during the last sleep is still
        // taken. A stale one does not end the wait.
        if (std::optional<LayoutSaveAck> ack = layout_slots->take_ack()) {
          const LayoutAckOutcome outcome = apply_layout_ack(std::move(*ack));
          if (outcome == LayoutAckOutcome::Failed)
            workspace_notice = layout_save_error;
          if (outcome != LayoutAckOutcome::Stale)
            break;
        }
        if (deadline.expired()) {
          workspace_notice = std::string(LAYOUT_SAVE_TIMED_OUT);
          break;
        }
        std::this_thread::sleep_for(LAYOUT_FLUSH_POLL);
      }
    } else if (layout_save_error) {
      workspace_notice = layout_save_error;
    }
  }
  // Comes after the wait and runs whether the save succeeded, failed or timed out.
  retire_all_pane_sessions(tabs);
  return true;
}

void retire_all_pane_sessions(const std::vector<WorkspaceTab>& tabs) {
  for (const WorkspaceTab& tab : tabs) {
    for (const WorkspacePane& pane : tab.panes) {
      pane.surface.update(
          [](workspace_surface::WorkspaceSurface& surface, workspace_surface::WorkspaceSurface::Context&) {
            surface.retire_market_session();
          });
    }
  }
}

}  // namespace torvelane::workspace_tabs
