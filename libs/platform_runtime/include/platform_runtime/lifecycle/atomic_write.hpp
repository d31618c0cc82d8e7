// write_file_atomically: the one way every JSON state file of the release
// store and the journal is written. The bytes go to a temporary file named
// "." + name + ".next" beside the final file, are flushed to the disk and then
// moved over the final name, so a reader sees the old file or the new one,
// never a partial one. A crash can leave the temporary file behind; it is no
// state file (is_atomic_write_leftover) and the next write of that name or the
// next holder of the transaction lock removes it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

inline constexpr std::size_t MAX_STATE_FILE_BYTES = 1'048'576;

// 1 to 192 bytes of ASCII letters, digits, hyphens, full stops and underscores.
bool is_state_file_name(std::string_view name);

// True for the temporary name of an interrupted write of a valid state file name.
bool is_atomic_write_leftover(std::string_view name);

// Fails with RecoveryJournalInvalid for text over MAX_STATE_FILE_BYTES or an
// invalid file name (nothing written), StagingIncomplete for every failure of
// the file system. Returns the final path.
foundation::Result<std::filesystem::path, LifecycleError> write_file_atomically(
    const std::filesystem::path& directory, std::string_view file_name, std::string_view bytes);

// Removes the leftovers of interrupted writes directly inside the directory,
// regular files only, ignoring every error: they are never read as state files.
void remove_atomic_write_leftovers(const std::filesystem::path& directory);

}  // namespace torvelane::platform_runtime
