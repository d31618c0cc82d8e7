// The stable launcher, "torvelane_launcher" in the install directory, is the
// copy that shortcuts and the terminal's update client run; every release
// carries its own. The stable file only ever changes by the rename of a fully
// written and flushed staging file, so a reader sees the old or the new
// launcher and never a part of one, and only while no process runs it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "foundation/deadline.hpp"
#include "launcher_commands/launcher_failure.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"

namespace torvelane::launcher {

inline constexpr std::string_view PROMOTE_STABLE_LAUNCHER_OPTION = "--promote-stable-launcher";
inline constexpr std::string_view STABLE_LAUNCHER_STAGING_FILE = ".torvelane_launcher.next";

// Copies the source beside the destination as ".torvelane_launcher.next"
// (replacing one left by a failed run), flushes it and renames it onto the
// destination.
LauncherResult<void> stage_stable_launcher_copy(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);

// Run by the active release's launcher (own_path: this program's file as the
// system reports it): copies itself over the stable launcher once no process
// runs that, waiting at most `wait`. The stable launcher itself, and a stable
// launcher that is already identical, have nothing to do.
LauncherResult<void> promote_stable_launcher(const std::filesystem::path& own_path,
                                             const platform_runtime::ReleaseVerificationKey& key,
                                             foundation::Duration wait = std::chrono::seconds(10));

// Starts the active release's launcher with "--promote-stable-launcher",
// detached; its outcome is never learned.
LauncherResult<void> schedule_launcher_promotion(const platform_runtime::InstallLayout& layout);

}  // namespace torvelane::launcher
