/*
 * Deletes directory trees and prepares the list of paths an installation owns. remove_dir_tree
 * empties a tree through the directory walk, which reports children before their directory, and
 * then removes the top entry through its parent. Validation compares an inventory with the layout
 * and puts its paths through the removal guard, but deletes nothing. Both validation and the path
 * list rest on the same collapsing of equal paths.
 */
#include "platform_runtime/lifecycle/dir_tree_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "lifecycle/detail/dir_walk.hpp"
#include "lifecycle/detail/posix_file.hpp"
#include "lifecycle/detail/token.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using detail::UniqueFd;
using foundation::fail;

namespace {

using detail::Status;

// A directory without write permission refuses to let its entries go; its
// owner may lift that, as deleting a read-only file does elsewhere. Only
// directories inside the tree being removed are ever changed.
Status unlink_in_tree(int dirfd, const char* name, int flags) {
  if (::unlinkat(dirfd, name, flags) == 0) {
    return {};
  }
  const auto denied = detail::last_error();
  if (denied != std::errc::permission_denied && denied != std::errc::operation_not_permitted) {
    return fail(denied);
  }
  // Adds owner write and search rights to the bits already set, for example 0555 becomes 0755, and
  // tries once more. If that does not help, the first refusal is reported, as it is the actual
  // cause.
  struct stat st {};
  if (::fstat(dirfd, &st) != 0 || ::fchmod(dirfd, (st.st_mode & 07777) | S_IWUSR | S_IXUSR) != 0 ||
      ::unlinkat(dirfd, name, flags) != 0) {
    return fail(denied);
  }
  return {};
}

// Used for the top entry, whose directory is the parent outside the tree; unlike unlink_in_tree it
// leaves permissions as they are.
Status unlink_at(int dirfd, const char* name, int flags) {
  if (::unlinkat(dirfd, name, flags) != 0) {
    return fail(detail::last_error());
  }
  return {};
}

// Relies on the walk's order: by the time directory_done runs, the entries listed in that
// directory have been removed, as rmdir needs it empty.
class Removal final : public detail::TreeVisitor {
 public:
  Status file(const detail::TreeEntry& entry) override {
    return unlink_in_tree(entry.directory, entry.name.c_str(), 0);
  }
  Status directory_done(const detail::TreeEntry& entry) override {
    return unlink_in_tree(entry.directory, entry.name.c_str(), AT_REMOVEDIR);
  }
};

}  // namespace

foundation::Result<void, std::error_code> remove_dir_tree(const fs::path& given) {
  // "/a/b/" ends in an empty name, so it is taken as "/a/b". An empty path or "/" has no name even
  // then and is refused.
  const fs::path path = given.has_filename() ? given : given.parent_path();
  if (!path.has_filename()) {
    return fail(std::make_error_code(std::errc::invalid_argument));
  }
  // A bare relative name such as "tree" has no parent part; the current directory holds it.
  fs::path parent = path.parent_path();
  if (parent.empty()) {
    parent = ".";
  }
  // The parent lies outside the tree: it is only read and written through,
  // never changed, even when it refuses to let the tree go.
  int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) {
    // A missing parent means the tree is missing too, which counts as success, so a removal can be
    // repeated.
    if (errno == ENOENT) {
      return {};
    }
    return fail(detail::last_error());
  }
  UniqueFd parent_owned(parent_fd);
  const std::string name = path.filename().native();
  struct stat st {};
  if (::fstatat(parent_owned.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return {};
    }
    return fail(detail::last_error());
  }
  // A link or a file at the top is unlinked itself; a link's target is not touched.
  if (!detail::is_directory(st)) {
    return unlink_at(parent_owned.get(), name.c_str(), 0);
  }
  int fd = ::openat(parent_owned.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return fail(detail::last_error());
  }
  UniqueFd owned(fd);
  Removal removal;
  // Entries that vanish between listing and visit are what the removal wants anyway, so they are
  // skipped.
  if (auto emptied = detail::walk_tree(owned.get(), removal, detail::Vanished::skip); !emptied) {
    return emptied;
  }
  owned.close();
  return unlink_at(parent_owned.get(), name.c_str(), AT_REMOVEDIR);
}

std::vector<fs::path> collect_owned_paths(const OwnershipInventory& inventory) {
  // Keyed by components: equal paths collapse whatever their separators.
  std::map<std::vector<std::string>, fs::path> by_components;
  // try_emplace keeps the first spelling of a path and drops later equal ones.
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
  // Deepest first, so a nested path comes before the one containing it: /a, /a/b/c and /a/b come
  // out as /a/b/c, /a/b, /a. Paths of equal depth keep the map's component order.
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
  // The limit of 64 counts distinct paths with the install root among them, so repeated entries
  // use up nothing.
  const std::vector<fs::path> paths = collect_owned_paths(inventory);
  if (paths.empty() || paths.size() > 64) {
    return fail(invalid);
  }
  for (const fs::path& path : paths) {
    // The guard's own error is passed on, not the general inventory error.
    if (auto guarded = check_removal_target(path); !guarded) {
      return guarded;
    }
  }
  return {};
}

}  // namespace torvelane::platform_runtime
