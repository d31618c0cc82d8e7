// The proof that a candidate release's terminal starts on this machine: the
// terminal is run headless in its readiness mode, and the candidate passes
// only when it ends in time with status 0 and its report names exactly this
// candidate with every service up. Also the bounded wait until the active
// terminal has exited. The probe never leaves the candidate running nor its
// report behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/deadline.hpp"
#include "launcher_commands/desktop_launch.hpp"
#include "launcher_commands/launcher_failure.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"

namespace torvelane::launcher {

inline constexpr std::string_view READINESS_REPORT_FILE = "readiness-report.json";
inline constexpr std::string_view READINESS_OPTION = "--desktop-readiness";
inline constexpr std::size_t READINESS_REPORT_MAX_BYTES = 1048576;
inline constexpr std::uint32_t READINESS_REPORT_SCHEMA_VERSION = 2;

struct DesktopReadinessReport {
  std::uint32_t schema_version = 0;
  std::string release_identity;
  std::uint64_t install_generation = 0;
  std::uint32_t desktop_process_id = 0;
  std::uint64_t workspace_revision = 0;
  std::uint64_t provider_count = 0;
  bool workspace_restored = false;
  bool market_service_ready = false;
  bool account_runtime_ready = false;
  friend bool operator==(const DesktopReadinessReport&, const DesktopReadinessReport&) = default;
};

// An object with exactly the nine keys, each once, or an array of the nine
// values in declaration order; only white space may follow it.
platform_runtime::RecordResult<DesktopReadinessReport> read_desktop_readiness_report_document(
    std::string_view text);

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
