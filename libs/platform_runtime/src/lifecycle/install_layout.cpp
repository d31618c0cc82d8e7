/*
 * Builds the pair of directories an installation works with, deriving the lifecycle directory from
 * the install root. Construction goes through create, which runs the removal guard before it
 * derives anything.
 */
#include "platform_runtime/lifecycle/install_layout.hpp"

#include "lifecycle/detail/token.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;

InstallLayout::InstallLayout(fs::path install_root, fs::path lifecycle_root, PlatformIdentity identity,
                             ReleaseVerificationKey key)
    : install_root_(std::move(install_root)),
      lifecycle_root_(std::move(lifecycle_root)),
      identity_(std::move(identity)),
      verification_key_(key) {}

foundation::Result<InstallLayout, LifecycleError> InstallLayout::create(
    const fs::path& install_root, const ReleaseVerificationKey& verification_key, PlatformIdentity identity) {
  if (auto guarded = check_removal_target(install_root); !guarded) {
    return foundation::fail(guarded.error());
  }
  // Rebuilt from its components so that a trailing separator does not leave
  // an empty final name.
  std::vector<std::string> parts = host_components(install_root);
  fs::path root;
  for (const std::string& part : parts) {
    root /= part;
  }
  // The name becomes part of a second directory name, so it must be a token of at most 64 bytes.
  const std::string name = root.filename().native();
  if (!root.has_parent_path() || !detail::is_token(name, 1, 64)) {
    return foundation::fail(LifecycleError::OwnershipInventoryInvalid);
  }
  // An install root named "app" gets the sibling ".app-lifecycle", outside the root, so removing
  // the root's tree leaves it in place. It must be computed before root is moved from below.
  fs::path lifecycle = root.parent_path() / ("." + name + "-lifecycle");
  return InstallLayout(std::move(root), std::move(lifecycle), std::move(identity), verification_key);
}

}  // namespace torvelane::platform_runtime
