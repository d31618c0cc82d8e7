#include "platform_runtime/lifecycle/dir_tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "lifecycle/detail/posix_file.hpp"
#include "lifecycle/detail/token.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using detail::SysResult;
using detail::UniqueFd;
using foundation::fail;

namespace {

using Status = foundation::Result<void, std::error_code>;

// A directory without write permission refuses to let its entries go; its
// owner may lift that, as deleting a read-only file does elsewhere.
Status unlink_in(int dirfd, const char* name, int flags) {
  if (::unlinkat(dirfd, name, flags) == 0) {
    return {};
  }
  const auto denied = detail::last_error();
  if (denied != std::errc::permission_denied && denied != std::errc::operation_not_permitted) {
    return fail(denied);
  }
  struct stat st {};
  if (::fstat(dirfd, &st) != 0 || ::fchmod(dirfd, (st.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0 ||
      ::unlinkat(dirfd, name, flags) != 0) {
    return fail(denied);
  }
  return {};
}

Status remove_contents(int dirfd) {
  auto names = detail::list_open_directory(dirfd);
  if (!names) {
    return fail(names.error());
  }
  for (const std::string& name : *names) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;
      }
      return fail(detail::last_error());
    }
    if (!S_ISDIR(st.st_mode)) {
      if (auto removed = unlink_in(dirfd, name.c_str(), 0); !removed) {
        return removed;
      }
      continue;
    }
    int child = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      return fail(detail::last_error());
    }
    UniqueFd owned(child);
    if (auto emptied = remove_contents(owned.get()); !emptied) {
      return emptied;
    }
    owned.close();
    if (auto removed = unlink_in(dirfd, name.c_str(), AT_REMOVEDIR); !removed) {
      return removed;
    }
  }
  return {};
}

}  // namespace

foundation::Result<void, std::error_code> remove_dir_tree(const fs::path& given) {
  const fs::path path = given.has_filename() ? given : given.parent_path();
  if (!path.has_filename()) {
    return fail(std::make_error_code(std::errc::invalid_argument));
  }
  auto meta = detail::stat_no_follow(path);
  if (!meta) {
    if (meta.error() == std::errc::no_such_file_or_directory) {
      return {};
    }
    return fail(meta.error());
  }
  fs::path parent = path.parent_path();
  if (parent.empty()) {
    parent = ".";
  }
  int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    return fail(detail::last_error());
  }
  UniqueFd parent_owned(parent_fd);
  const std::string name = path.filename().native();
  if (!detail::is_directory(*meta)) {
    return unlink_in(parent_owned.get(), name.c_str(), 0);
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail(detail::last_error());
  }
  UniqueFd owned(fd);
  if (auto emptied = remove_contents(owned.get()); !emptied) {
    return emptied;
  }
  owned.close();
  return unlink_in(parent_owned.get(), name.c_str(), AT_REMOVEDIR);
}

std::vector<fs::path> collect_owned_paths(const OwnershipInventory& inventory) {
  // Keyed by components: equal paths collapse whatever their separators.
  std::map<std::vector<std::string>, fs::path> by_components;
  auto add = [&](const fs::path& path) { by_components.try_emplace(host_components(path), path); };
  add(inventory.install_root);
  for (const auto* list : {&inventory.data_directories, &inventory.cache_directories,
                           &inventory.log_directories, &inventory.other_paths}) {
    for (const fs::path& path : *list) {
      add(path);
    }
  }
  std::vector<std::pair<std::size_t, fs::path>> ordered;
  ordered.reserve(by_components.size());
  for (auto& [parts, path] : by_components) {
    ordered.emplace_back(parts.size(), path);
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  out.reserve(ordered.size());
  for (auto& [depth, path] : ordered) {
    out.push_back(std::move(path));
  }
  return out;
}

foundation::Result<void, LifecycleError> validate_ownership_inventory(const InstallLayout& layout,
                                                                      const OwnershipInventory& inventory) {
  constexpr auto invalid = LifecycleError::OwnershipInventoryInvalid;
  if (inventory.inventory_version != 1 || !same_host_path(inventory.install_root, layout.install_root())) {
    return fail(invalid);
  }
  if (inventory.credential_entries.size() > 64) {
    return fail(invalid);
  }
  for (const CredentialEntry& entry : inventory.credential_entries) {
    if (!detail::is_token(entry.service, 1, 128) || !detail::is_token(entry.key, 1, 128)) {
      return fail(invalid);
    }
  }
  const std::vector<fs::path> paths = collect_owned_paths(inventory);
  if (paths.empty() || paths.size() > 64) {
    return fail(invalid);
  }
  for (const fs::path& path : paths) {
    if (auto guarded = check_removal_target(path); !guarded) {
      return guarded;
    }
  }
  return {};
}

}  // namespace torvelane::platform_runtime
