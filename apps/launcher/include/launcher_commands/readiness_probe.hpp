// The proof that a candidate release's terminal starts on this machine: the
// terminal is run headless in its readiness mode, and the candidate passes
// only when it ends in time with status 0 and its report names exactly this
// candidate with every service up. Also the bounded wait until the active
// terminal has exited. The probe never leaves the candidate running, nor
// anything the candidate started in its process group, nor its report behind;
// a launcher killed while it probes takes the candidate with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "foundation/deadline.hpp"
#include "launcher_commands/desktop_launch.hpp"
#include "launcher_commands/launcher_failure.hpp"
#include "platform_runtime/lifecycle/readiness_report.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"

namespace torvelane::launcher {

inline constexpr std::string_view READINESS_OPTION = "--desktop-readiness";
inline constexpr std::size_t READINESS_REPORT_MAX_BYTES = 1048576;

using platform_runtime::DesktopReadinessReport;
using platform_runtime::READINESS_REPORT_FILE;
using platform_runtime::READINESS_REPORT_SCHEMA_VERSION;

// Whether the report vouches for this candidate with every service up.
bool readiness_report_accepts(const DesktopReadinessReport& report,
                              const platform_runtime::ActiveRelease& candidate);

// install root / "versions" / directory name / "readiness-report.json".
std::filesystem::path readiness_report_path(const std::filesystem::path& install_root,
                                            const platform_runtime::ActiveRelease& candidate);

struct ReadinessProbeLimits {
  foundation::Duration deadline = std::chrono::seconds(60);
  foundation::Duration poll = PROCESS_POLL_INTERVAL;
};

LauncherResult<void> probe_candidate_readiness(const std::filesystem::path& install_root,
                                               const platform_runtime::ActiveRelease& candidate,
                                               ReadinessProbeLimits limits = {});

// Succeeds at once without an active release; otherwise once no process runs
// the active release's terminal, polled every 20 ms up to `deadline`.
LauncherResult<void> wait_for_desktop_close(const std::filesystem::path& install_root,
                                            const std::optional<platform_runtime::ActiveRelease>& active,
                                            foundation::Duration deadline = std::chrono::seconds(10));

}  // namespace torvelane::launcher
