/*
 * Starts the launcher that lies next to the running executable as a detached process, passing it
 * PROMOTE_STABLE_LAUNCHER_OPTION. schedule_launcher_promotion checks the path, then the file, then
 * spawns, and returns the first failure as an error. promote_stable_launcher runs it for the
 * program's own path and turns an error into one line on standard error, so a failed promotion
 * does not stop its caller.
 */
#include "desktop_shell/launcher_promotion.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform_runtime/process.hpp"

namespace torvelane::desktop_shell {

namespace {

using foundation::fail;

}  // namespace

std::string_view message(LauncherPromotionError error) {
  switch (error) {
    case LauncherPromotionError::ExecutableUnavailable:
      return "desktop executable path is unavailable";
    case LauncherPromotionError::DirectoryUnavailable:
      return "desktop release directory is unavailable";
    case LauncherPromotionError::MetadataUnavailable:
      return "versioned launcher metadata is unavailable";
    case LauncherPromotionError::LauncherInvalid:
      return "versioned launcher is invalid";
    case LauncherPromotionError::NotScheduled:
      return "versioned launcher promotion could not be scheduled";
  }
  // Only a value that matches no case, such as one made by a cast, gets here.
  return "versioned launcher promotion could not be scheduled";
}

foundation::Result<LauncherPromotion, LauncherPromotionError> schedule_launcher_promotion(
    const std::optional<std::filesystem::path>& executable) {
  if (!executable || executable->empty())
    return fail(LauncherPromotionError::ExecutableUnavailable);
  if (!executable->has_parent_path() || executable->parent_path().empty())
    return fail(LauncherPromotionError::DirectoryUnavailable);
  // For /opt/app/bin/desktop this is /opt/app/bin joined with LAUNCHER_PROGRAM_NAME. A bare
  // "desktop" has no parent and has already failed as DirectoryUnavailable.
  const std::filesystem::path launcher = executable->parent_path() / LAUNCHER_PROGRAM_NAME;
  struct stat meta {};
  // lstat looks at the link itself, so a symbolic link in the launcher's place fails the S_ISREG
  // check below even when it points to a regular file.
  if (::lstat(launcher.c_str(), &meta) != 0) {
    // A missing launcher counts as success with nothing to do, so promote_stable_launcher prints
    // nothing for it. Other errors, such as EACCES, are reported.
    if (errno == ENOENT)
      return LauncherPromotion::NoLauncher;
    return fail(LauncherPromotionError::MetadataUnavailable);
  }
  if (!S_ISREG(meta.st_mode))
    return fail(LauncherPromotionError::LauncherInvalid);
  // The exec refuses a link that replaced the file since it was looked at.
  // The launcher judges the promotion itself; the start-up neither waits for
  // it nor hears of its end.
  if (!platform_runtime::spawn_detached(launcher, {std::string(PROMOTE_STABLE_LAUNCHER_OPTION)},
                                        platform_runtime::FinalLink::Refuse))
    return fail(LauncherPromotionError::NotScheduled);
  return LauncherPromotion::Scheduled;
}

void promote_stable_launcher() {
  auto promoted = schedule_launcher_promotion(platform_runtime::own_program_path());
  if (promoted)
    return;
  std::string line =
      std::string(LAUNCHER_PROMOTION_DEFERRED_PREFIX) + std::string(message(promoted.error())) + '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace torvelane::desktop_shell
