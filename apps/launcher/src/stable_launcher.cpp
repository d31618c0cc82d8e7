/*
 * Replaces the launcher at the install root's fixed path with the one from the active release.
 * schedule_launcher_promotion starts the release's launcher as a detached process;
 * promote_stable_launcher, given that launcher's own path, checks that it is the active one,
 * compares it with the stable copy and waits until the stable copy is no longer running.
 * stage_stable_launcher_copy then writes a staging file beside the destination and renames it into
 * place, so the destination is replaced whole or left as it was.
 */
#include "launcher_commands/stable_launcher.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "launcher_commands/desktop_launch.hpp"
#include "platform_runtime/directories.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/process.hpp"

namespace torvelane::launcher {

namespace {

using foundation::fail;

// Sole owner of a descriptor, closed at scope end; copying is deleted because two owners would
// close the same number twice. A negative value stands for a failed open and is left alone.
struct Fd {
  int fd = -1;
  explicit Fd(int descriptor) : fd(descriptor) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The whole content of `source` into a new file `target`, with the source's
// permission bits; the source is opened without following a link and judged
// on its descriptor.
bool copy_file_content(const std::filesystem::path& source, const std::filesystem::path& target) {
  // O_NONBLOCK keeps the open from hanging on a pipe; fstat then refuses anything but a regular
  // file.
  const Fd in{open_retrying(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK)};
  struct stat meta {};
  if (in.fd < 0 || ::fstat(in.fd, &meta) != 0 || !S_ISREG(meta.st_mode))
    return false;
  const Fd out{open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, meta.st_mode & 0777)};
  if (out.fd < 0)
    return false;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR)
        continue;
      // A write may take only part of the buffer, so the loop goes on from done; a result of 0
      // counts as failure, or it could spin forever.
      if (put <= 0)
        return false;
      done += put;
    }
  }
  // The umask trims the mode given to open: 0755 under umask 077 creates 0700, and fchmod restores
  // 0755.
  return ::fchmod(out.fd, meta.st_mode & 0777) == 0;
}

// With a null buffer realpath allocates the result with malloc, hence free as the deleter.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved)
    return std::nullopt;
  return std::filesystem::path(resolved.get());
}

// Only joins the path; whether the file exists is left to the callers.
LauncherResult<std::filesystem::path> active_versioned_launcher(
    const platform_runtime::InstallLayout& layout) {
  auto directory = active_release_directory(layout);
  if (!directory)
    return fail(directory.error());
  return directory.value() / LAUNCHER_PROGRAM_NAME;
}

}  // namespace

LauncherResult<void> stage_stable_launcher_copy(const std::filesystem::path& source,
                                                const std::filesystem::path& destination) {
  struct stat meta {};
  if (::lstat(source.c_str(), &meta) != 0)
    return fail(LauncherError::SetupMetadataUnavailable);
  // Only a regular file is copied: a link is not followed, and a pipe or a
  // device would never end.
  if (!S_ISREG(meta.st_mode))
    return fail(LauncherError::SetupNotRegular);
  if (!destination.has_parent_path())
    return fail(LauncherError::StableDestinationInvalid);
  // Same directory as the destination, so the rename stays within one filesystem. A leftover from
  // an earlier run goes first, as O_EXCL would refuse it.
  const std::filesystem::path staging = destination.parent_path() / STABLE_LAUNCHER_STAGING_FILE;
  (void)::unlink(staging.c_str());
  if (!copy_file_content(source, staging))
    return fail(LauncherError::StagingCopyFailed);
  {
    // Data is flushed before the rename, so that after a crash the final name does not refer to
    // unwritten content.
    const Fd written{open_retrying(staging.c_str(), O_RDWR | O_NOFOLLOW)};
    if (written.fd < 0 || ::fsync(written.fd) != 0)
      return fail(LauncherError::StagingCommitFailed);
  }
  if (::rename(staging.c_str(), destination.c_str()) != 0)
    return fail(LauncherError::StableCommitFailed);
  // The rename reaches the disk with its directory; failing that, the next
  // start finds the old or the new launcher, both whole.
  const Fd directory{open_retrying(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY)};
  if (directory.fd >= 0)
    (void)::fsync(directory.fd);
  return {};
}

LauncherResult<void> promote_stable_launcher(const std::filesystem::path& own_path,
                                             const platform_runtime::ReleaseVerificationKey& key,
                                             foundation::Duration wait) {
  auto install = platform_runtime::install_dir();
  if (!install)
    return fail(install.error());
  const std::filesystem::path stable = install.value() / LAUNCHER_PROGRAM_NAME;
  if (platform_runtime::same_host_path(own_path, stable))
    return {};
  auto layout = platform_runtime::InstallLayout::create(install.value(), key,
                                                        platform_runtime::current_platform_identity(0));
  if (!layout)
    return fail(layout.error());
  auto versioned = active_versioned_launcher(layout.value());
  if (!versioned)
    return fail(versioned.error());
  const auto own = canonical_path(own_path);
  if (!own)
    return fail(LauncherError::OwnPathUnverified);
  const auto signed_launcher = canonical_path(versioned.value());
  if (!signed_launcher)
    return fail(LauncherError::VersionedLauncherUnavailable);
  // Both paths have their links resolved, so two spellings of one file compare equal.
  if (*own != *signed_launcher)
    return fail(LauncherError::PromotionSourceNotActive);
  auto compared = check_versioned_launcher(*own, stable);
  if (!compared)
    return fail(compared.error());
  if (compared.value() == LauncherComparison::Identical)
    return {};
  // Waiting comes after the comparison, so an identical copy returns without it.
  if (!foundation::poll_until(
          foundation::Deadline::after(wait), [&] { return !desktop_process_running(stable); },
          PROCESS_POLL_INTERVAL))
    return fail(LauncherError::StableLauncherStillRunning);
  return stage_stable_launcher_copy(*own, stable);
}

// Success means the process was started, not that the stable launcher has been replaced.
LauncherResult<void> schedule_launcher_promotion(const platform_runtime::InstallLayout& layout) {
  auto versioned = active_versioned_launcher(layout);
  if (!versioned)
    return fail(versioned.error());
  struct stat meta {};
  if (::lstat(versioned.value().c_str(), &meta) != 0)
    return fail(LauncherError::VersionedLauncherUnavailable);
  if (S_ISDIR(meta.st_mode) || S_ISLNK(meta.st_mode))
    return fail(LauncherError::VersionedLauncherInvalid);
  if (!platform_runtime::spawn_detached(versioned.value(), {std::string(PROMOTE_STABLE_LAUNCHER_OPTION)}))
    return fail(LauncherError::PromotionScheduleFailed);
  return {};
}

}  // namespace torvelane::launcher
