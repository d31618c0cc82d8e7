// The launcher's write path for releases: one journalled install transaction
// under the transaction lock (verify, stage, wait for the terminal, activate,
// probe, remove the superseded release), the update run that feeds it from
// the release service, and the install command that feeds it from files
// given on the command line. A failed probe puts the previous release back;
// any other interruption leaves the journal for the next recovery.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "foundation/deadline.hpp"
#include "launcher_commands/launcher_failure.hpp"
#include "launcher_commands/release_service.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/lifecycle_result.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"

namespace torvelane::launcher {

inline constexpr std::size_t LIFECYCLE_INPUT_MAX_BYTES = 1048576;

// The waits of a lifecycle command; the program uses these values.
struct LifecycleWaits {
  foundation::Duration readiness = std::chrono::seconds(60);
  foundation::Duration desktop_close = std::chrono::seconds(10);
  foundation::Duration restart_close = std::chrono::seconds(60);
  foundation::Duration promotion = std::chrono::seconds(10);
};

struct InstallResult {
  platform_runtime::ActiveRelease candidate;
  std::optional<platform_runtime::ActiveRelease> previous;
};

// The whole transaction; the lock is held from its first step to its last.
platform_runtime::LifecycleResult<InstallResult> install_and_activate_release(
    const platform_runtime::InstallLayout& layout,
    const platform_runtime::SignedReleaseManifest& signed_manifest,
    const std::filesystem::path& source_directory, const std::filesystem::path& install_root,
    const LifecycleWaits& waits = {});

// Channel check, download, install, launcher promotion, cache removal.
LauncherResult<void> run_update(const platform_runtime::InstallLayout& layout,
                                const ReleaseServiceConfig& service,
                                const std::filesystem::path& install_root, const LifecycleWaits& waits = {});

// A regular file of at most 1 MiB holding one signed manifest document; a
// link or a directory in its place is refused, never followed.
LauncherResult<platform_runtime::SignedReleaseManifest> check_signed_lifecycle_input(
    const std::filesystem::path& path);

// `--install <manifest> <bundle>` after its operands are taken: a release
// already active under the same identity and generation is only verified
// again, and the bundle is not read.
LauncherResult<void> install_from_files(const platform_runtime::InstallLayout& layout,
                                        const std::filesystem::path& manifest_path,
                                        const std::filesystem::path& bundle_directory,
                                        const std::filesystem::path& install_root,
                                        const LifecycleWaits& waits = {});

}  // namespace torvelane::launcher
