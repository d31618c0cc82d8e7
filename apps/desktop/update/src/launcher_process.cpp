/*
 * Runs a verified launcher through its open descriptor and returns the child together with the
 * read end of its output pipe. The lifetime picks both the process group and what the parent's
 * death does to the child, and every failure is reported as StartFailed.
 */
#include "update/launcher_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>

namespace torvelane::update {

foundation::Result<StartedLauncher, LauncherStartError> start_verified_launcher(
    const VerifiedLauncher& launcher, std::string_view argument, LauncherLifetime lifetime) {
  const auto start_failed = foundation::fail(LauncherStartError::StartFailed);
  if (!launcher.descriptor.valid())
    return start_failed;
  std::array<int, 2> output_ends{-1, -1};
  if (::pipe2(output_ends.data(), O_CLOEXEC) != 0)
    return start_failed;
  OwnedDescriptor output_read(output_ends[0]);
  // This process's write end closes when the function returns; if it stayed open, the reader would
  // never see end of file after the launcher exits.
  OwnedDescriptor output_write(output_ends[1]);
  // The output is read only after the launcher has exited, so the pipe must
  // hold all of it meanwhile.
  (void)::fcntl(output_read.get(), F_SETPIPE_SZ, LAUNCHER_PIPE_BYTES);
  const bool call = lifetime == LauncherLifetime::Call;
  auto child = platform_runtime::spawn_child({
      .program = launcher.path,
      .arguments = {std::string(argument)},
      .group = call ? platform_runtime::ChildGroup::Own : platform_runtime::ChildGroup::Shared,
      .parent_death = call ? platform_runtime::ParentDeath::Kill : platform_runtime::ParentDeath::Outlive,
      .program_descriptor = launcher.descriptor.get(),
      .output_descriptor = output_write.get(),
  });
  if (!child)
    return start_failed;
  return StartedLauncher{std::move(child.value()), std::move(output_read)};
}

}  // namespace torvelane::update
