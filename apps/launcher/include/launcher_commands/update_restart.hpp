// The two commands the terminal's update client runs and what they say on
// standard output: the one-line update-check document, and the restart
// handshake, whose acknowledgement line tells the terminal to quit so that
// the launcher can update it and start it again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/result.hpp"
#include "launcher_commands/launcher_failure.hpp"
#include "launcher_commands/release_service.hpp"
#include "launcher_commands/update_run.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"

namespace torvelane::launcher {

// 33 characters and a line feed.
inline constexpr std::string_view UPDATE_RESTART_READY_LINE = "TORVELANE_UPDATE_RESTART_READY_V1\n";
inline constexpr std::uint32_t UPDATE_CHECK_SCHEMA_VERSION = 2;

struct LauncherUpdateCheck {
  std::uint32_t schema_version = UPDATE_CHECK_SCHEMA_VERSION;
  std::uint64_t current_generation = 0;
  std::uint64_t latest_generation = 0;
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
};

// Compact JSON in declaration order, without the line feed.
void write_update_check_json(const LauncherUpdateCheck& check, std::string& out);

// Writes the document and a line feed to `out`, or nothing on failure.
LauncherResult<void> print_update_status(const platform_runtime::InstallLayout& layout,
                                         const ReleaseServiceConfig& service, std::FILE* out = stdout);

// On success the terminal has been started again. The error is the text the
// command prints, which may join several failures.
foundation::Result<void, std::string> update_and_restart(const platform_runtime::InstallLayout& layout,
                                                         const ReleaseServiceConfig& service,
                                                         const std::filesystem::path& install_root,
                                                         const LifecycleWaits& waits = {},
                                                         std::FILE* out = stdout);

}  // namespace torvelane::launcher
