// The window's link to the update client thread "torvelane-update-client":
// the sending end of its request channel, the receiving end of its answers,
// and what the About dialog shows of it. A window has one only when the
// thread started; without it update checks and restarts do nothing. At most
// one request is in flight: while one is, a check sends nothing. UI thread
// only.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "update/update_client.hpp"
#include "workspace_tabs/thread_spawner.hpp"

namespace torvelane::workspace_tabs {

// "Detecting system…" with the horizontal ellipsis U+2026.
inline constexpr std::string_view DETECTING_SYSTEM_TEXT = "Detecting system\u2026";
inline constexpr std::string_view UPDATE_CLIENT_START_FAILED = "update client could not start";
// The status of a request whose answer can no longer come.
inline constexpr std::string_view UPDATE_CLIENT_STOPPED = "update client stopped unexpectedly";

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

enum class UpdateCheckRequestError : std::uint8_t {
  // The channel still holds a request the client has not read.
  AlreadyPending,
  ClientUnavailable,
};

// "update check is already pending", "update client is unavailable".
std::string_view message(UpdateCheckRequestError error) noexcept;

// Queues a check without waiting and shows Checking; succeeds without
// sending anything while a request is in flight, whose answer will do.
foundation::Result<void, UpdateCheckRequestError> request_update_check(UpdateClientLink& link);

// What the update client thread runs against.
struct UpdateClientSetup {
  update::UpdateClientBuild build;
  // Marks a restart as under way; it must outlive the detached thread.
  std::atomic<bool>* restart_pending = nullptr;
  update::UpdateClientTimings timings;
};

// This build, the installed launcher and the process-wide restart flag.
UpdateClientSetup installed_update_client();

// Starts the detached thread "torvelane-update-client" over two channels of
// one item. When the thread cannot start, writes "Torvelane update UI
// degraded: update client could not start" to standard error and gives none.
std::optional<UpdateClientLink> start_update_client(const ThreadSpawner& spawn,
                                                    UpdateClientSetup setup = installed_update_client());

}  // namespace torvelane::workspace_tabs
