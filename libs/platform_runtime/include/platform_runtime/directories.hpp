// The two per-user directories that the terminal and the launcher share: the
// data directory and the install directory, both under the user's data home
// (XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share). Pure
// reads of the environment: nothing is created, opened or checked, and any
// thread may call them.
#pragma once

#include <filesystem>
#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

inline constexpr std::string_view USER_DATA_RELATIVE_DIR = "Torvelane";
inline constexpr std::string_view INSTALL_RELATIVE_DIR = "Programs/Torvelane";

// The directory of the user's data (workspace state, chart settings). Fails
// with OwnershipInventoryInvalid when no absolute data home can be found: the
// launcher deletes this directory on uninstall, so it never resolves against
// the working directory.
foundation::Result<std::filesystem::path, LifecycleError> user_data_dir();

// The directory the launcher installs the programs into; same rules.
foundation::Result<std::filesystem::path, LifecycleError> install_dir();

}  // namespace torvelane::platform_runtime
