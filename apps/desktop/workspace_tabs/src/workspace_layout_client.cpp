/*
 * Writes layout saves on a thread of its own, so the window does not wait for the disk. The window
 * puts a request in the shared slots and rings the doorbell; the thread waits for a quiet period,
 * merges the request into the stored state, saves it and puts an acknowledgement back in the
 * slots.
 */
#include "workspace_tabs/workspace_layout_client.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "workspace_persistence/workspace_store.hpp"

namespace torvelane::workspace_tabs {

namespace wp = workspace_persistence;

namespace {

// Stays at the maximum instead of wrapping to 0, so a revision never goes backwards.
std::uint64_t saturating_increment(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

}  // namespace

wp::WorkspaceState merge_layout_request(wp::WorkspaceState stored, LayoutSaveRequest request) {
  stored.workspace_revision = saturating_increment(stored.workspace_revision);
  // The generation always moves past the stored one unless already at the maximum: with 7 stored,
  // a request with 5 gives 8 and one with 12 gives 12.
  stored.layout_generation =
      std::max(request.layout_generation, saturating_increment(stored.layout_generation));
  stored.active_workspace_id = request.active_workspace_id;
  stored.workspace_tabs = std::move(request.workspace_tabs);
  return stored;
}

LayoutSaveAck save_layout_request(LayoutSaveRequest request) {
  // Copied before the request is moved away; failures carry it too, so each acknowledgement names
  // its request.
  const std::uint64_t generation = request.layout_generation;
  // The store writes the normalised state; the acknowledgement carries
  // exactly what the file then holds.
  wp::WorkspaceState merged =
      wp::normalize_workspace_state(merge_layout_request(wp::load_workspace_state(), std::move(request)));
  auto path = wp::workspace_state_path();
  if (!path)
    return LayoutSaveAck{generation, foundation::fail(path.error().display())};
  auto saved = wp::save_workspace_state(merged, *path);
  if (!saved)
    return LayoutSaveAck{generation, foundation::fail(saved.error().display())};
  return LayoutSaveAck{generation, std::move(merged)};
}

void run_workspace_layout_client(LayoutWakeReceiver doorbell, SharedLayoutSaveSlots slots,
                                 foundation::Duration quiet_window) {
  for (;;) {
    if (!doorbell.recv())
      return;
    // Every ring within the window restarts it, so a burst is written once;
    // a doorbell without senders ends the window too.
    while (doorbell.recv_timeout(quiet_window)) {
    }
    // An empty slot is normal, as an earlier pass may have taken the request. If the doorbell
    // closes during the quiet window, a waiting request is still saved before the loop ends.
    std::optional<LayoutSaveRequest> request = slots->take_request();
    if (!request)
      continue;
    slots->put_ack(save_layout_request(std::move(*request)));
  }
}

std::optional<LayoutClientConnection> start_workspace_layout_client(const ThreadSpawner& spawn,
                                                                    foundation::Duration quiet_window) {
  auto slots = std::make_shared<LayoutSaveSlots>();
  auto [doorbell, rings] = new_layout_wake_channel();
  auto receiver = std::make_shared<LayoutWakeReceiver>(std::move(rings));
  auto started =
      spawn(std::string(WORKSPACE_LAYOUT_CLIENT_THREAD), [receiver, slots, quiet_window](std::stop_token) {
        run_workspace_layout_client(std::move(*receiver), slots, quiet_window);
      });
  if (!started) {
    std::fprintf(stderr, "Torvelane workspace persistence could not start: %.*s\n",
                 static_cast<int>(LAYOUT_CLIENT_START_FAILED.size()), LAYOUT_CLIENT_START_FAILED.data());
    return std::nullopt;
  }
  // Nothing joins it: it ends when the window drops the doorbell.
  started->detach();
  // The thread and the window share ownership of the slots, so either may finish first.
  return LayoutClientConnection{std::move(doorbell), std::move(slots)};
}

}  // namespace torvelane::workspace_tabs
