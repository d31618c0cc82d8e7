// The window's link to the update client thread "torvelane-update-client":
// the sending end of its request channel, the receiving end of its answers,
// and what the About dialog shows of it. A window has one only when the
// thread started; without it update checks and restarts do nothing. UI
// thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/channel.hpp"
#include "update/update_client.hpp"
#include "workspace_tabs/thread_spawner.hpp"

namespace torvelane::workspace_tabs {

// "Detecting system…" with the horizontal ellipsis U+2026.
inline constexpr std::string_view DETECTING_SYSTEM_TEXT = "Detecting system\u2026";
inline constexpr std::string_view UPDATE_CLIENT_START_FAILED = "update client could not start";

enum class UpdateStatusCode : std::uint8_t {
  Initial = 0,
  Checking = 1,
  UpToDate = 2,
  Available = 3,
  Failed = 4,
  PreparingRestart = 5,
};

struct UpdateStatus {
  UpdateStatusCode code = UpdateStatusCode::Initial;
  // The latest version for Available, the failure for Failed.
  std::optional<std::string> text;
};

struct UpdateClientLink {
  foundation::Sender<update::UpdateClientRequest> update_requests;
  foundation::Receiver<update::UpdateClientEvent> update_responses;
  std::optional<update::UpdateRestartHandoff> restart_helper;
  UpdateStatus update_status;
  std::string system_text{DETECTING_SYSTEM_TEXT};
  bool update_request_pending = false;
};

// Starts the detached thread "torvelane-update-client" over two channels of
// one item. When the thread cannot start, writes "Torvelane update UI
// degraded: update client could not start" to standard error and gives none.
std::optional<UpdateClientLink> start_update_client(const ThreadSpawner& spawn);

}  // namespace torvelane::workspace_tabs
