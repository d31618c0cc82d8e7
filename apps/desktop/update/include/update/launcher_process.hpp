// Starting the verified launcher: executed from the very descriptor it was
// verified through, with one argument, its standard input and standard error
// on the null device and its standard output a pipe whose read end the
// caller keeps; in a process group of its own when asked, so that whatever
// it starts can be ended with it.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "foundation/result.hpp"
#include "update/launcher_location.hpp"
#include "update/owned_descriptor.hpp"

namespace torvelane::update {

inline constexpr int LAUNCHER_PIPE_BYTES = 65'536;

struct StartedLauncher {
  pid_t pid = -1;
  OwnedDescriptor output;
};

enum class LauncherStartError : std::uint8_t { StartFailed };

// Own: the launcher leads a new process group whose id is its pid.
enum class LauncherProcessGroup : std::uint8_t { Shared, Own };

// Returns once the child has executed the launcher; a launcher that cannot be
// executed is StartFailed and leaves no child behind.
foundation::Result<StartedLauncher, LauncherStartError> start_verified_launcher(
    const VerifiedLauncher& launcher, std::string_view argument,
    LauncherProcessGroup group = LauncherProcessGroup::Shared);

}  // namespace torvelane::update
