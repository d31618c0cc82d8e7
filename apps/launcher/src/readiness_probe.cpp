#include "launcher_commands/readiness_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "launcher_commands/desktop_launch.hpp"
#include "launcher_commands/lifecycle_checkpoint.hpp"
#include "platform_runtime/process.hpp"

namespace torvelane::launcher {

namespace {

using foundation::Deadline;
using foundation::fail;

// Removes the report whatever the probe's outcome; a failure to remove
// changes nothing the caller could act on.
struct ReportRemoval {
  const std::filesystem::path& path;
  ~ReportRemoval() { (void)::unlink(path.c_str()); }
};

enum class ReportRead : std::uint8_t { Unavailable, Invalid };

foundation::Result<std::string, ReportRead> read_report(const std::filesystem::path& path) {
  int fd = -1;
  do {
    // Not following a link, and not blocking on a pipe put in its place.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return fail(errno == ELOOP ? ReportRead::Invalid : ReportRead::Unavailable);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close{fd};
  struct stat meta {};
  if (::fstat(fd, &meta) != 0)
    return fail(ReportRead::Unavailable);
  if (!S_ISREG(meta.st_mode) || static_cast<std::uint64_t>(meta.st_size) > READINESS_REPORT_MAX_BYTES)
    return fail(ReportRead::Invalid);
  // One byte of room past the bound shows a file that grew after the look.
  std::string text(READINESS_REPORT_MAX_BYTES + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t got = ::read(fd, text.data() + length, text.size() - length);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return fail(ReportRead::Unavailable);
    if (got == 0)
      break;
    length += static_cast<std::size_t>(got);
  }
  if (length > READINESS_REPORT_MAX_BYTES)
    return fail(ReportRead::Invalid);
  text.resize(length);
  return text;
}

}  // namespace

bool readiness_report_accepts(const DesktopReadinessReport& report,
                              const platform_runtime::ActiveRelease& candidate) {
  return report.schema_version == READINESS_REPORT_SCHEMA_VERSION &&
         report.release_identity == candidate.release_identity &&
         report.install_generation == candidate.install_generation && report.desktop_process_id != 0 &&
         report.provider_count != 0 && report.workspace_restored && report.market_service_ready &&
         report.account_runtime_ready;
}

std::filesystem::path readiness_report_path(const std::filesystem::path& install_root,
                                            const platform_runtime::ActiveRelease& candidate) {
  return install_root / platform_runtime::VERSIONS_DIRECTORY / candidate.directory_name /
         READINESS_REPORT_FILE;
}

LauncherResult<void> probe_candidate_readiness(const std::filesystem::path& install_root,
                                               const platform_runtime::ActiveRelease& candidate,
                                               ReadinessProbeLimits limits) {
  const std::filesystem::path report_path = readiness_report_path(install_root, candidate);
  // A report left by an earlier probe must never be taken for this one's.
  (void)::unlink(report_path.c_str());
  const ReportRemoval removal{report_path};
  lifecycle_checkpoint("probe-report-cleared");

  // The candidate leads a group that ends with it, so nothing it starts
  // outlives the probe; and it ends with the launcher, so a launcher killed
  // mid-probe leaves no terminal running from a release the next run may
  // remove.
  const std::filesystem::path program = release_executable_path(install_root, candidate.directory_name);
  auto started =
      platform_runtime::spawn_child({.program = program,
                                     .arguments = {std::string(READINESS_OPTION), report_path.string()},
                                     .group = platform_runtime::ChildGroup::Own,
                                     .parent_death = platform_runtime::ParentDeath::Kill});
  if (!started)
    return fail(LauncherError::NativeOperationFailed);
  platform_runtime::ChildProcess& child = started.value();
  lifecycle_checkpoint("probe-candidate-running");

  const Deadline deadline = Deadline::after(limits.deadline);
  for (;;) {
    auto polled = child.poll_exit();
    if (!polled)
      return fail(LauncherError::NativeOperationFailed);
    if (const auto& exit = polled.value()) {
      if (!exit->succeeded())
        return fail(LauncherError::ReadinessProbeFailed);
      break;
    }
    if (deadline.expired()) {
      // Returns only once the candidate has really ended.
      if (!child.kill_and_wait())
        return fail(LauncherError::NativeOperationFailed);
      return fail(LauncherError::ReadinessProbeTimedOut);
    }
    std::this_thread::sleep_for(deadline.next_step(limits.poll));
  }
  lifecycle_checkpoint("probe-candidate-ended");

  auto text = read_report(report_path);
  if (!text)
    return fail(text.error() == ReportRead::Invalid ? LauncherError::LifecycleInputInvalid
                                                    : LauncherError::NativeOperationFailed);
  auto report = platform_runtime::read_desktop_readiness_report_document(text.value());
  if (!report)
    return fail(LauncherError::LifecycleInputInvalid);
  lifecycle_checkpoint("probe-report-read");
  if (!readiness_report_accepts(report.value(), candidate))
    return fail(LauncherError::ReadinessReportInvalid);
  return {};
}

LauncherResult<void> wait_for_desktop_close(const std::filesystem::path& install_root,
                                            const std::optional<platform_runtime::ActiveRelease>& active,
                                            foundation::Duration deadline) {
  if (!active)
    return {};
  const std::filesystem::path program = release_executable_path(install_root, active->directory_name);
  if (!foundation::poll_until(
          Deadline::after(deadline), [&] { return !desktop_process_running(program); },
          PROCESS_POLL_INTERVAL))
    return fail(LauncherError::DesktopStillRunning);
  return {};
}

}  // namespace torvelane::launcher
