// Removal of directory trees and the inventory of what one install owns.
// remove_dir_tree never follows a link out of the tree: a link is deleted as
// itself, and the walk holds each directory open and removes entries relative
// to it, so swapping a directory for a link midway cannot redirect it. It
// makes read-only directories inside the tree writable to let their entries
// go, and changes nothing outside the tree, the root's parent included. The
// inventory is built in memory by the uninstall and never written to disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

struct CredentialEntry {
  std::string service;
  std::string key;
};

struct OwnershipInventory {
  std::filesystem::path install_root;
  std::vector<std::filesystem::path> data_directories;
  std::vector<std::filesystem::path> cache_directories;
  std::vector<std::filesystem::path> log_directories;
  std::vector<std::filesystem::path> other_paths;
  std::vector<CredentialEntry> credential_entries;
  std::vector<std::string> start_menu_entries;
  std::uint32_t inventory_version = 0;
};

// Success when the path is gone (a missing path included); else the system
// error of the first step that failed, with everything not yet removed left
// in place, so a second call continues where the first stopped.
foundation::Result<void, std::error_code> remove_dir_tree(const std::filesystem::path& path);

// Every owned path once (equal by components), deepest first, so removing the
// list in order never takes a parent before the owned directories inside it.
std::vector<std::filesystem::path> collect_owned_paths(const OwnershipInventory& inventory);

foundation::Result<void, LifecycleError> validate_ownership_inventory(const InstallLayout& layout,
                                                                      const OwnershipInventory& inventory);

}  // namespace torvelane::platform_runtime
