// Starting the verified launcher: executed from the very descriptor it was
// verified through, with one argument, its standard input and standard error
// on the null device and its standard output a pipe whose read end the
// caller keeps. A launcher that serves one call ends with it, together with
// whatever it started; one that is handed on outlives the terminal.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "foundation/result.hpp"
#include "platform_runtime/process.hpp"
#include "update/launcher_location.hpp"
#include "update/owned_descriptor.hpp"

namespace torvelane::update {

inline constexpr int LAUNCHER_PIPE_BYTES = 65'536;

struct StartedLauncher {
  platform_runtime::ChildProcess process;
  OwnedDescriptor output;
};

enum class LauncherStartError : std::uint8_t { StartFailed };

// Call: the launcher leads a process group of its own, ended with it (when
// it is seen to exit, is killed or is dropped), and is killed when the
// thread that started it ends. Handoff: it stays in the terminal's group and
// outlives the terminal, as the update restart needs.
enum class LauncherLifetime : std::uint8_t { Call, Handoff };

// Returns once the child has executed the launcher; a launcher that cannot be
// executed is StartFailed and leaves no child behind.
foundation::Result<StartedLauncher, LauncherStartError> start_verified_launcher(
    const VerifiedLauncher& launcher, std::string_view argument, LauncherLifetime lifetime);

}  // namespace torvelane::update
