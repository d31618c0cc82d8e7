// The file-system rules shared by every removal and state-file write of the
// release store: the guard that a directory tree must pass before it is
// deleted, the move of a finished temporary file onto its final name, and
// the removal of a file that may already be gone. Each reads the environment
// and the file system at the time of the call and takes no lock.
#pragma once

#include <filesystem>
#include <system_error>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

// Refuses (OwnershipInventoryInvalid) a relative path, one with fewer than
// three components (root included) or with a ".." component, the root, the
// temporary directory, the home directory and the per-user data and cache
// directories named by the environment or their defaults below the home
// directory, and any path that runs through a symbolic link.
foundation::Result<void, LifecycleError> check_removal_target(const std::filesystem::path& path);

// Deletes the tree (remove_dir_tree) only after it has passed
// check_removal_target; false when the guard refused it or the removal failed.
// A missing tree counts as removed.
bool remove_guarded_tree(const std::filesystem::path& path);

// Moves a fully written file onto the destination in one step and makes the
// move durable. Fails with StagingIncomplete; the source then stays in place
// and the destination as it was.
foundation::Result<void, LifecycleError> replace_file(const std::filesystem::path& source,
                                                      const std::filesystem::path& destination);

// Success when the file was removed or was not there.
foundation::Result<void, std::error_code> remove_file_if_present(const std::filesystem::path& path);

}  // namespace torvelane::platform_runtime
