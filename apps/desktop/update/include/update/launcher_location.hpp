// Finding the launcher the update client may run: the stable copy at the top
// of the install directory, trusted only when it is byte for byte the
// launcher of this build's own release under "versions". The stable copy is
// opened once; the comparison reads that descriptor and the caller executes
// that same descriptor, so a file renamed over the path after the check is
// never the one that runs. Blocking; touches nothing but the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/build_identity.hpp"
#include "platform_runtime/lifecycle_error.hpp"
#include "update/owned_descriptor.hpp"

namespace torvelane::update {

inline constexpr std::string_view LAUNCHER_FILE_NAME = "torvelane_launcher";
inline constexpr std::uint64_t LAUNCHER_MAX_BYTES = 67'108'864;
inline constexpr std::size_t LAUNCHER_COMPARE_CHUNK_BYTES = 65'536;

enum class LauncherLocationError : std::uint8_t {
  InstallDirectoryUnknown,
  InstalledUnavailable,
  InstalledInvalid,
  ReleaseIdentityInvalid,
  ActiveUnavailable,
  NotActiveSigned,
  InstalledUnverifiable,
  ActiveUnverifiable,
};

struct LauncherLocationFailure {
  LauncherLocationError code = LauncherLocationError::InstalledUnavailable;
  // The install directory's own error, for InstallDirectoryUnknown.
  platform_runtime::LifecycleError install_error =
      platform_runtime::LifecycleError::OwnershipInventoryInvalid;
  friend bool operator==(const LauncherLocationFailure&, const LauncherLocationFailure&) = default;
};

std::string_view message(const LauncherLocationFailure& failure);

// The stable launcher's path as examined, and the descriptor it was verified
// through (read-only, close-on-exec).
struct VerifiedLauncher {
  std::filesystem::path path;
  OwnedDescriptor descriptor;
};

// Whether every character is an ASCII letter, digit, "_" or "-" (and there is
// at least one).
bool is_release_identity_valid(std::string_view release_identity);

// With this build's identity and the user's install directory.
foundation::Result<VerifiedLauncher, LauncherLocationFailure> locate_installed_launcher();

foundation::Result<VerifiedLauncher, LauncherLocationFailure> locate_installed_launcher_in(
    const std::filesystem::path& install_dir, const platform_runtime::BuildIdentity& identity);

// Whether the two open files hold the same bytes, read from their starts in
// chunks of 64 KiB through the given buffers; nothing when a read fails (the
// failure names which file).
enum class ComparedLaunchers : std::uint8_t { Equal, Different };
foundation::Result<ComparedLaunchers, LauncherLocationError> compare_launcher_files(
    int installed, int active, std::span<std::byte> installed_buffer, std::span<std::byte> active_buffer);

}  // namespace torvelane::update
