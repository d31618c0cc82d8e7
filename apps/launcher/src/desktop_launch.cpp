/*
 * Locates the active signed release, starts its desktop program, and checks whether two launcher
 * files hold the same bytes. launch_desktop gets the release directory from
 * active_release_directory on each call, so a release activated earlier in the same run is the one
 * started. The comparison is independent of that path: it opens both files, judges their type and
 * size on the descriptors, and reads contents last. Failures travel back as LauncherResult errors,
 * while a difference between the files is an ordinary result.
 */
#include "launcher_commands/desktop_launch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/process.hpp"

namespace torvelane::launcher {

namespace {

using foundation::fail;

// Owns one descriptor and closes it on scope exit, so the early returns in
// check_versioned_launcher need no cleanup. A negative value from a failed open may be held and is
// not closed. Copying is deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool regular(const struct stat& meta) {
  return S_ISREG(meta.st_mode);
}

// One read call, retried only when interrupted.
ssize_t read_once(int fd, unsigned char* buffer, std::size_t size) {
  ssize_t got = 0;
  do {
    got = ::read(fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

LauncherResult<std::filesystem::path> active_release_directory(
    const platform_runtime::InstallLayout& layout) {
  auto active = platform_runtime::read_active_signed_release(layout);
  if (!active)
    return fail(active.error());
  // Reading the store can succeed and still find nothing active, so the empty optional gets an
  // error of its own.
  if (!active.value())
    return fail(LauncherError::NoActiveRelease);
  auto directory = platform_runtime::versions_dir(layout, *active.value());
  if (!directory)
    return fail(directory.error());
  return std::move(directory).value();
}

LauncherResult<void> launch_desktop(const platform_runtime::InstallLayout& layout) {
  auto directory = active_release_directory(layout);
  if (!directory)
    return fail(directory.error());
  if (!platform_runtime::spawn_detached(directory.value() / DESKTOP_PROGRAM_NAME))
    return fail(LauncherError::DesktopStartFailed);
  return {};
}

std::filesystem::path release_executable_path(const std::filesystem::path& install_root,
                                              std::string_view directory_name) {
  return install_root / platform_runtime::VERSIONS_DIRECTORY / directory_name / DESKTOP_PROGRAM_NAME;
}

bool desktop_process_running(const std::filesystem::path& program) {
  return platform_runtime::program_running(program);
}

// The two files are treated differently: trouble with the versioned launcher is an error, while a
// stable launcher that is missing, of another type or of another size is simply NotIdentical.
// O_NONBLOCK matters for a FIFO at either path, since opening one for reading would otherwise wait
// for a writer before its type could be tested.
LauncherResult<LauncherComparison> check_versioned_launcher(const std::filesystem::path& versioned_launcher,
                                                            const std::filesystem::path& stable_launcher) {
  // Both files are opened without following a link and judged on the
  // descriptor, so what is compared is what was checked. When an open fails,
  // the entry's own attributes tell which failure it is.
  const Fd versioned(::open(versioned_launcher.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat versioned_meta {};
  // A symbolic link ends up here because O_NOFOLLOW makes the open fail; lstat then describes the
  // link itself, which is reported as not regular.
  if (versioned.get() < 0) {
    if (::lstat(versioned_launcher.c_str(), &versioned_meta) != 0)
      return fail(LauncherError::VersionedLauncherMetadataUnavailable);
    if (!regular(versioned_meta))
      return fail(LauncherError::VersionedLauncherNotRegular);
    return fail(LauncherError::NativeOperationFailed);
  }
  if (::fstat(versioned.get(), &versioned_meta) != 0)
    return fail(LauncherError::VersionedLauncherMetadataUnavailable);
  if (!regular(versioned_meta))
    return fail(LauncherError::VersionedLauncherNotRegular);

  const Fd stable(::open(stable_launcher.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat stable_meta {};
  if (stable.get() < 0) {
    if (::lstat(stable_launcher.c_str(), &stable_meta) != 0) {
      // A stable launcher that does not exist yet is a difference, not a failure. Other lstat
      // errors leave the question open and are reported.
      if (errno == ENOENT)
        return LauncherComparison::NotIdentical;
      return fail(LauncherError::StableLauncherMetadataUnavailable);
    }
    // Type or size alone can settle the answer even though the file could not be opened. A regular
    // file of equal size would have to be read, so there the failed open is an error.
    if (!regular(stable_meta) || stable_meta.st_size != versioned_meta.st_size)
      return LauncherComparison::NotIdentical;
    return fail(LauncherError::NativeOperationFailed);
  }
  if (::fstat(stable.get(), &stable_meta) != 0)
    return fail(LauncherError::StableLauncherMetadataUnavailable);
  if (!regular(stable_meta) || stable_meta.st_size != versioned_meta.st_size)
    return LauncherComparison::NotIdentical;

  std::vector<unsigned char> first(LAUNCHER_COMPARE_CHUNK_BYTES, 0);
  std::vector<unsigned char> second(LAUNCHER_COMPARE_CHUNK_BYTES, 0);
  for (;;) {
    const ssize_t a = read_once(versioned.get(), first.data(), first.size());
    const ssize_t b = read_once(stable.get(), second.data(), second.size());
    // Errors must leave before the comparison, because a negative count cast to size_t would
    // become a huge length for memcmp.
    if (a < 0 || b < 0)
      return fail(LauncherError::NativeOperationFailed);
    // The counts are compared first, so memcmp sees a length that is valid for both buffers.
    if (a != b || std::memcmp(first.data(), second.data(), static_cast<std::size_t>(a)) != 0)
      return LauncherComparison::NotIdentical;
    // Equal counts of zero mean both files ended together with no difference found. Two empty
    // files get here in the first round.
    if (a == 0)
      return LauncherComparison::Identical;
  }
}

}  // namespace torvelane::launcher
