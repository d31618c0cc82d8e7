// Folders the terminal and the launcher make under the user's data, state or
// cache home: each one they create is readable by its owner only (0700), as
// the XDG base directory rules ask, whatever the umask allows; a folder that
// already exists keeps the mode its owner gave it. Any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace torvelane::platform_runtime {

// The mode every folder the programs create is made with.
inline constexpr unsigned PRIVATE_DIRECTORY_MODE = 0700;

// Makes the folder `name` inside the open folder `parent` (AT_FDCWD for the
// working one). An existing entry of that name is the caller's to judge: it
// gives EEXIST and is left as it is.
std::error_code create_private_directory_at(int parent, const char* name);

// Makes `directory` and each missing folder above it. Success when it ends
// as a folder (a link to one counts, as the user may have placed one);
// anything else in its place or above it is an error.
std::error_code create_private_directories(const std::filesystem::path& directory);

}  // namespace torvelane::platform_runtime
