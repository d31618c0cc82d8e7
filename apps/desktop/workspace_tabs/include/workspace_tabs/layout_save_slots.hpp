// The hand-over between the terminal window and the workspace layout client
// thread. The window puts the newest LayoutSaveRequest into a single slot,
// replacing one the client has not taken, and rings a doorbell channel that
// holds one unread ring; the client takes the request, saves it, and puts a
// LayoutSaveAck carrying the request's generation into the acknowledgement
// slot, again replacing an unread one. The window matches acknowledgements by
// generation and drops the others. Each slot has its own lock, held only
// while a value is swapped in or out, so neither side ever waits on the other's
// work; what a swap displaces is released after the lock, and a request the
// client never took goes back to the window, which reuses its storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "workspace_persistence/workspace_state.hpp"

namespace torvelane::workspace_tabs {

struct LayoutSaveRequest {
  std::vector<workspace_persistence::WorkspaceTabState> workspace_tabs;
  std::uint64_t layout_generation = 0;
  std::uint64_t active_workspace_id = 0;
};

struct LayoutSaveAck {
  // The request's generation.
  std::uint64_t layout_generation = 0;
  // The state as saved, or the save's error text.
  foundation::Result<workspace_persistence::WorkspaceState, std::string> result;
};

// A ring of the doorbell; the client reads the slot, not the message.
struct LayoutWake {};
inline constexpr std::size_t LAYOUT_WAKE_CAPACITY = 1;
using LayoutWakeSender = foundation::Sender<LayoutWake>;
using LayoutWakeReceiver = foundation::Receiver<LayoutWake>;
std::pair<LayoutWakeSender, LayoutWakeReceiver> new_layout_wake_channel();

class LayoutSaveSlots {
 public:
  // ---- the window's side ----
  // The request it displaced, which the client never took: its storage is
  // the window's to reuse.
  std::optional<LayoutSaveRequest> put_request(LayoutSaveRequest request);
  std::optional<LayoutSaveAck> take_ack();

  // ---- the layout client's side ----
  std::optional<LayoutSaveRequest> take_request();
  void put_ack(LayoutSaveAck ack);

 private:
  std::mutex request_mutex_;
  std::optional<LayoutSaveRequest> pending_layout_request_;
  std::mutex ack_mutex_;
  std::optional<LayoutSaveAck> layout_ack_;
};

// Shared by the window and its layout client.
using SharedLayoutSaveSlots = std::shared_ptr<LayoutSaveSlots>;

}  // namespace torvelane::workspace_tabs
