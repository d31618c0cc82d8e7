/*
 * Finds the installed launcher and hands it out only after its bytes prove equal to the copy in
 * this build's release directory. Checks on the paths come first, then both files are opened, the
 * open descriptors are held against the earlier look, and the contents are compared through them.
 * The order matters: the cheap checks reject early, and the final comparison rests on descriptors
 * rather than on paths that may change. The first step that fails ends the search with an error
 * code for that step.
 */
#include "update/launcher_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform_runtime/directories.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"

namespace torvelane::update {

namespace {

using foundation::fail;
using foundation::Result;

// Leaves install_error at its default, which message() reads only for InstallDirectoryUnknown.
Result<VerifiedLauncher, LauncherLocationFailure> failure(LauncherLocationError code) {
  return fail(LauncherLocationFailure{code});
}

// Uses lstat so that a symbolic link is reported as itself, which is_link_or_directory depends on.
// Any lstat failure gives nothing, not just a missing file.
std::optional<struct stat> entry_of(const std::filesystem::path& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0)
    return std::nullopt;
  return entry;
}

// Zero is refused because two empty files would compare equal; a file of exactly 67,108,864 bytes
// still passes.
bool size_in_bounds(const struct stat& entry) {
  return entry.st_size > 0 && static_cast<std::uint64_t>(entry.st_size) <= LAUNCHER_MAX_BYTES;
}

bool is_link_or_directory(const struct stat& entry) {
  return S_ISLNK(entry.st_mode) || S_ISDIR(entry.st_mode);
}

int open_for_reading(const std::filesystem::path& path) {
  int fd = -1;
  do {
    // O_NOFOLLOW makes the open fail if the last path component has become a symbolic link since
    // lstat looked at it.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads up to `buffer.size()` bytes at `offset`, short only at the end.
std::optional<std::size_t> read_chunk(int fd, std::span<std::byte> buffer, off_t offset) {
  std::size_t filled = 0;
  // pread may return less than asked before the end of the file, so the loop goes on until the
  // buffer is full or a read gives 0. Otherwise two equal files could yield different counts and
  // be judged Different.
  while (filled < buffer.size()) {
    // pread leaves the file offset alone, so the verified descriptor still stands where it was
    // after the comparison.
    const ssize_t got =
        ::pread(fd, buffer.data() + filled, buffer.size() - filled, offset + static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    if (got == 0)
      break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

std::string_view message(const LauncherLocationFailure& failure) {
  switch (failure.code) {
    case LauncherLocationError::InstallDirectoryUnknown:
      return platform_runtime::message(failure.install_error);
    case LauncherLocationError::InstalledUnavailable:
      return "installed Torvelane launcher is unavailable";
    case LauncherLocationError::InstalledInvalid:
      return "installed Torvelane launcher is invalid";
    case LauncherLocationError::ReleaseIdentityInvalid:
      return "installed Torvelane release identity is invalid";
    case LauncherLocationError::ActiveUnavailable:
      return "active signed Torvelane launcher is unavailable";
    case LauncherLocationError::NotActiveSigned:
      return "installed Torvelane launcher is not the active signed launcher";
    case LauncherLocationError::InstalledUnverifiable:
      return "installed Torvelane launcher could not be verified";
    case LauncherLocationError::ActiveUnverifiable:
      return "active signed Torvelane launcher could not be verified";
  }
  // Reached only by a code outside the named enumerators.
  return "installed Torvelane launcher is unavailable";
}

// The identity becomes part of a directory name, so separators and dots must stay out: "a/b" and
// ".." both fail. Comparing character ranges directly keeps the answer independent of the locale.
bool is_release_identity_valid(std::string_view release_identity) {
  if (release_identity.empty())
    return false;
  for (const char c : release_identity) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed)
      return false;
  }
  return true;
}

// Both buffers must have the same non-zero size, because the byte counts are compared directly and
// a count of 0 is taken as the end of both files.
Result<ComparedLaunchers, LauncherLocationError> compare_launcher_files(int installed, int active,
                                                                        std::span<std::byte> installed_buffer,
                                                                        std::span<std::byte> active_buffer) {
  off_t offset = 0;
  // Bounded by the size checks the caller made, plus one pass that reads
  // nothing; a file that keeps growing stops at the bound.
  const off_t limit = static_cast<off_t>(LAUNCHER_MAX_BYTES);
  for (;;) {
    const std::optional<std::size_t> from_installed = read_chunk(installed, installed_buffer, offset);
    if (!from_installed)
      return fail(LauncherLocationError::InstalledUnverifiable);
    const std::optional<std::size_t> from_active = read_chunk(active, active_buffer, offset);
    if (!from_active)
      return fail(LauncherLocationError::ActiveUnverifiable);
    // The counts are compared first, so memcmp looks only at bytes that both reads have just
    // filled in.
    if (*from_installed != *from_active ||
        std::memcmp(installed_buffer.data(), active_buffer.data(), *from_installed) != 0)
      return ComparedLaunchers::Different;
    // Two equal files of 150,000 bytes take passes of 65,536, 65,536 and 18,928 bytes, then one of
    // 0 that ends here.
    if (*from_installed == 0)
      return ComparedLaunchers::Equal;
    offset += static_cast<off_t>(*from_installed);
    // A file of exactly the limit arrives here with offset equal to it and still needs the pass
    // that reads nothing, hence ">" and not ">=".
    if (offset > limit)
      return ComparedLaunchers::Different;
  }
}

Result<VerifiedLauncher, LauncherLocationFailure> locate_installed_launcher() {
  auto install_dir = platform_runtime::install_dir();
  if (!install_dir)
    return fail(LauncherLocationFailure{LauncherLocationError::InstallDirectoryUnknown, install_dir.error()});
  return locate_installed_launcher_in(*install_dir, platform_runtime::build_revision());
}

Result<VerifiedLauncher, LauncherLocationFailure> locate_installed_launcher_in(
    const std::filesystem::path& install_dir, const platform_runtime::BuildIdentity& identity) {
  const std::filesystem::path installed_path = install_dir / LAUNCHER_FILE_NAME;
  const std::optional<struct stat> first_look = entry_of(installed_path);
  if (!first_look)
    return failure(LauncherLocationError::InstalledUnavailable);
  // A bad entry at this first look is InstalledInvalid; the same fault found at the second look
  // below is NotActiveSigned.
  if (is_link_or_directory(*first_look) || !size_in_bounds(*first_look))
    return failure(LauncherLocationError::InstalledInvalid);
  // Must come before active_path is built, since the identity is joined into that path.
  if (!is_release_identity_valid(identity.release_identity))
    return failure(LauncherLocationError::ReleaseIdentityInvalid);

  const std::filesystem::path active_path =
      install_dir / platform_runtime::VERSIONS_DIRECTORY /
      platform_runtime::release_directory_name(identity.install_generation, identity.release_identity) /
      LAUNCHER_FILE_NAME;
  // Looked at afresh next to the active entry. This second look, not the first, supplies the inode
  // and device that the opened file must match.
  const std::optional<struct stat> installed_entry = entry_of(installed_path);
  if (!installed_entry)
    return failure(LauncherLocationError::InstalledUnavailable);
  const std::optional<struct stat> active_entry = entry_of(active_path);
  if (!active_entry)
    return failure(LauncherLocationError::ActiveUnavailable);
  // The sizes must be equal, so checking the bounds of the installed one covers both.
  if (is_link_or_directory(*installed_entry) || is_link_or_directory(*active_entry) ||
      installed_entry->st_size != active_entry->st_size || !size_in_bounds(*installed_entry))
    return failure(LauncherLocationError::NotActiveSigned);

  OwnedDescriptor installed(open_for_reading(installed_path));
  if (!installed.valid())
    return failure(LauncherLocationError::InstalledUnverifiable);
  OwnedDescriptor active(open_for_reading(active_path));
  if (!active.valid())
    return failure(LauncherLocationError::ActiveUnverifiable);
  // What was opened must be the regular files the checks looked at: a file
  // renamed over either path in between is not compared in their stead.
  struct stat opened_installed {};
  struct stat opened_active {};
  if (::fstat(installed.get(), &opened_installed) != 0)
    return failure(LauncherLocationError::InstalledUnverifiable);
  if (::fstat(active.get(), &opened_active) != 0)
    return failure(LauncherLocationError::ActiveUnverifiable);
  // Inode numbers are unique only within one file system, so the device is compared too. S_ISREG
  // also rules out pipes and device files, which the link-or-directory test lets through.
  if (!S_ISREG(opened_installed.st_mode) || !S_ISREG(opened_active.st_mode) ||
      opened_installed.st_size != opened_active.st_size ||
      opened_installed.st_ino != installed_entry->st_ino ||
      opened_installed.st_dev != installed_entry->st_dev)
    return failure(LauncherLocationError::NotActiveSigned);

  std::vector<std::byte> installed_buffer(LAUNCHER_COMPARE_CHUNK_BYTES);
  std::vector<std::byte> active_buffer(LAUNCHER_COMPARE_CHUNK_BYTES);
  auto compared = compare_launcher_files(installed.get(), active.get(), installed_buffer, active_buffer);
  if (!compared)
    return failure(compared.error());
  if (*compared == ComparedLaunchers::Different)
    return failure(LauncherLocationError::NotActiveSigned);
  // Moving the descriptor keeps the very file that was compared open for the caller, while the
  // active copy's descriptor closes on return.
  return VerifiedLauncher{installed_path, std::move(installed)};
}

}  // namespace torvelane::update
