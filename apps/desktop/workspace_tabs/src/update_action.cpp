/*
 * Turns update actions into requests to the update client and records them in the shared link. A
 * restart request must pass the pending and availability checks before it is sent, and the link
 * changes only after a successful send. Failures go to stderr, and the view is notified either
 * way.
 */
#include "workspace_tabs/update_action.hpp"

#include <cstdio>
#include <utility>

namespace torvelane::workspace_tabs {

namespace {

// The precision argument bounds each string, since a string_view need not end in a null character.
void print_degraded(std::string_view what, std::string_view error) {
  std::fprintf(stderr, "Torvelane update %.*s degraded: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(error.size()), error.data());
}

}  // namespace

std::string_view message(UpdateRestartError error) noexcept {
  switch (error) {
    case UpdateRestartError::RequestPending:
      return "an update request is already pending";
    case UpdateRestartError::NoUpdateAvailable:
      return "no verified Torvelane update is available";
    case UpdateRestartError::RestartPending:
      return "update restart is already pending";
    case UpdateRestartError::ClientUnavailable:
      return "update client is unavailable";
  }
  // Covers a value outside the listed enumerators, which the switch lets through.
  return "update client is unavailable";
}

foundation::Result<void, UpdateRestartError> request_update_restart(UpdateClientLink& link) {
  if (link.update_request_pending)
    return foundation::fail(UpdateRestartError::RequestPending);
  if (link.update_status.code != UpdateStatusCode::Available)
    return foundation::fail(UpdateRestartError::NoUpdateAvailable);
  // try_send does not wait for room: a full channel is reported as a pending restart, and any
  // other error as an unavailable client.
  auto sent = link.update_requests.try_send(update::UpdateClientRequest::UpdateAndRestart);
  if (!sent) {
    return foundation::fail(sent.error() == foundation::TrySendError::Full
                                ? UpdateRestartError::RestartPending
                                : UpdateRestartError::ClientUnavailable);
  }
  link.update_request_pending = true;
  link.update_status = UpdateStatus{UpdateStatusCode::PreparingRestart, std::nullopt};
  return {};
}

void request_update_action(TerminalApp& app, std::uint8_t action, TerminalApp::Context& cx) {
  if (!app.update_client)
    return;
  if (action == UPDATE_ACTION_CHECK) {
    // Only the check action is tested for; every other action value is handled as a restart.
    if (auto checked = request_update_check(*app.update_client); !checked)
      print_degraded("check", message(checked.error()));
  } else if (auto restarted = request_update_restart(*app.update_client); !restarted) {
    print_degraded("restart", message(restarted.error()));
  }
  cx.notify();
}

}  // namespace torvelane::workspace_tabs
