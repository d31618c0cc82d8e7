/*
 * Checks a path before a whole tree is deleted, and offers small file operations that report
 * failure as a result. A removal target has to be absolute, deep enough, free of "..", different
 * from the protected directories and reached without links. remove_guarded_tree joins that check
 * to the deletion, while replace_file and remove_file_if_present act on single files and do not
 * use it.
 */
#include "platform_runtime/lifecycle/removal_guard.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "lifecycle/detail/posix_file.hpp"
#include "platform_runtime/lifecycle/dir_tree_removal.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using foundation::fail;

namespace {

// Unset and empty are treated alike. An empty HOME would otherwise turn the defaults below it into
// relative paths such as ".cache".
std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return fs::path(value);
}

std::optional<fs::path> temporary_directory() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) {
    return std::nullopt;
  }
  return tmp;
}

// The directories a tree removal must never take away, whether they are
// named by the environment or are the defaults it would fall back to.
std::vector<fs::path> protected_directories() {
  // The list is built anew on each call, so it follows the current environment.
  std::vector<fs::path> out;
  out.emplace_back("/");
  if (auto tmp = temporary_directory()) {
    out.push_back(*tmp);
  }
  for (const char* name :
       {"HOME", "USERPROFILE", "LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    if (auto value = environment_path(name)) {
      out.push_back(*value);
    }
  }
  if (auto home = environment_path("HOME")) {
    for (const char* below : {".local/share", ".cache", "Library/Application Support", "Library/Caches"}) {
      out.push_back(*home / below);
    }
  }
  return out;
}

}  // namespace

foundation::Result<void, LifecycleError> check_removal_target(const fs::path& path) {
  constexpr auto refused = LifecycleError::OwnershipInventoryInvalid;
  if (!path.is_absolute()) {
    return fail(refused);
  }
  const std::vector<std::string> parts = host_components(path);
  if (parts.size() < 3) {
    return fail(refused);
  }
  // A ".." would let a deep-looking path name a protected directory.
  for (const std::string& part : parts) {
    if (part == "..") {
      return fail(refused);
    }
  }
  for (const fs::path& guarded : protected_directories()) {
    // Only an exact match is refused, so a folder inside the home directory still passes this
    // test.
    if (host_components(guarded) == parts) {
      return fail(refused);
    }
  }
  fs::path current;
  std::vector<fs::path> chain;
  for (const std::string& part : parts) {
    current /= part;
    chain.push_back(current);
  }
  // Every prefix is examined, not just the last component, because a link higher up would lead the
  // removal into another tree.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto meta = detail::stat_no_follow(*it);
    if (!meta) {
      // Missing components are fine, so a target that is already gone passes.
      if (meta.error() == std::errc::no_such_file_or_directory) {
        continue;
      }
      return fail(refused);
    }
    if (detail::is_link(*meta)) {
      return fail(refused);
    }
  }
  return {};
}

foundation::Result<void, LifecycleError> replace_file(const fs::path& source, const fs::path& destination) {
  // rename() replaces a file atomically, so the destination is never absent;
  // it refuses a directory as destination.
  if (::rename(source.c_str(), destination.c_str()) != 0) {
    return fail(LifecycleError::StagingIncomplete);
  }
  fs::path directory = destination.parent_path();
  // A bare file name has no parent path, and its directory is the current one.
  if (directory.empty()) {
    directory = ".";
  }
  // The rename survives a crash only once the directory is synced. If this fails, the destination
  // has already been replaced although an error is returned.
  if (detail::sync_directory(directory)) {
    return fail(LifecycleError::StagingIncomplete);
  }
  return {};
}

foundation::Result<void, std::error_code> remove_file_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(detail::last_error());
  }
  return {};
}

// False means either that the path was refused or that the removal failed.
bool remove_guarded_tree(const std::filesystem::path& path) {
  if (!check_removal_target(path))
    return false;
  return static_cast<bool>(remove_dir_tree(path));
}

}  // namespace torvelane::platform_runtime
