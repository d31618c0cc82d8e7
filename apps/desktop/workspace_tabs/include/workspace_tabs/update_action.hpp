// The About dialog's update button: "Retry" asks the update client for
// another check, "Update now" asks it to update and restart, sent without
// waiting on the one-slot channel and only while a verified update is
// available and no request is in flight. A refusal leaves the update state
// as it was and is one line on standard error; a window without an update
// client does nothing at all. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/result.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/terminal_app.hpp"
#include "workspace_tabs/update_client_link.hpp"

namespace torvelane::workspace_tabs {

// The action byte the button is drawn with: "Update now" while an update is
// available, "Retry" after a failed check. Any byte but the check's restarts.
inline constexpr std::uint8_t UPDATE_ACTION_RESTART = 0;
inline constexpr std::uint8_t UPDATE_ACTION_CHECK = 1;

enum class UpdateRestartError : std::uint8_t {
  RequestPending,
  NoUpdateAvailable,
  RestartPending,
  ClientUnavailable,
};
// "an update request is already pending", "no verified Torvelane update is
// available", "update restart is already pending", "update client is
// unavailable".
std::string_view message(UpdateRestartError error) noexcept;

// Sends the restart request without waiting: once sent the request is
// pending, the version text is dropped and the status is PreparingRestart.
foundation::Result<void, UpdateRestartError> request_update_restart(UpdateClientLink& link);

// The button's action inside an update of the record: the check or the
// restart, a refusal printed as "Torvelane update check degraded: {}" or
// "Torvelane update restart degraded: {}", then a redraw.
void request_update_action(TerminalApp& app, std::uint8_t action, TerminalApp::Context& cx);

}  // namespace torvelane::workspace_tabs
