// InstallLayout: where one install keeps its releases and its lifecycle
// state. The install directory holds "versions"; the lifecycle directory
// beside it ("." + the install directory's name + "-lifecycle") holds the
// active records, the stored manifests, the journal, the lock and the
// uninstall marker. A plain value, copied into whoever needs it.
#pragma once

#include <filesystem>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

// Names inside the install directory and the lifecycle directory.
inline constexpr std::string_view VERSIONS_DIRECTORY = "versions";
inline constexpr std::string_view ACTIVE_DIRECTORY = "active";
inline constexpr std::string_view MANIFESTS_DIRECTORY = "manifests";
inline constexpr std::string_view TRANSACTION_LOCK_FILE = "transaction.lock";
inline constexpr std::string_view STATE_FILE_SUFFIX = ".json";

class InstallLayout {
 public:
  // The install root must pass check_removal_target and end in a token of 1
  // to 64 bytes; else OwnershipInventoryInvalid.
  static foundation::Result<InstallLayout, LifecycleError> create(
      const std::filesystem::path& install_root, const ReleaseVerificationKey& verification_key,
      PlatformIdentity identity);

  const std::filesystem::path& install_root() const { return install_root_; }
  const std::filesystem::path& lifecycle_root() const { return lifecycle_root_; }
  const PlatformIdentity& identity() const { return identity_; }
  const ReleaseVerificationKey& verification_key() const { return verification_key_; }

 private:
  InstallLayout(std::filesystem::path install_root, std::filesystem::path lifecycle_root,
                PlatformIdentity identity, ReleaseVerificationKey key);

  std::filesystem::path install_root_;
  std::filesystem::path lifecycle_root_;
  PlatformIdentity identity_;
  ReleaseVerificationKey verification_key_;
};

}  // namespace torvelane::platform_runtime
