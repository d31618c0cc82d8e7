// The launcher program's entry: one lifecycle command per run, chosen by the
// first argument, with the release verification key parsed before any of
// them. A failure is one "Torvelane lifecycle: " line on standard error and
// exit status 1; a run without arguments (the start from a shortcut) also
// shows it in a message box, since nobody reads that run's standard error.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "launcher_commands/update_run.hpp"
#include "net/trust_anchors.hpp"
#include "platform_runtime/lifecycle/manifest_verification.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"

namespace torvelane::launcher {

inline constexpr std::size_t LAUNCH_ERROR_POPUP_MAX_CHARACTERS = 320;
inline constexpr std::string_view LAUNCH_ERROR_VARIABLE = "TORVELANE_LAUNCH_ERROR";

struct LauncherSettings {
  // "https://" + host + "/releases".
  std::string release_base_url;
  // The program passes load_release_verification_key(); a failure fails every
  // command with its text.
  foundation::Result<platform_runtime::ReleaseVerificationKey, std::string_view> verification_key =
      foundation::fail(platform_runtime::INVALID_EMBEDDED_KEY);
  // Absent: the system's trust store.
  const net::TrustAnchors* trust_anchors = nullptr;
  // Started by name through the search path, with the text in
  // TORVELANE_LAUNCH_ERROR; it takes zenity's options.
  std::string message_box_program = "zenity";
  LifecycleWaits waits;
};

// Returns the exit status, 0 or 1.
int launcher_main(int argc, char** argv, const LauncherSettings& settings);

// "Torvelane could not start.", two line feeds and the first 320 characters
// of the text; returns once the box has been dismissed or failed to start.
void show_launch_error_popup(std::string_view text, const std::string& program);

// The popup's text: the first `max` Unicode scalar values (bytes that are
// not UTF-8 count one each).
std::string truncate_characters(std::string_view text, std::size_t max);

}  // namespace torvelane::launcher
