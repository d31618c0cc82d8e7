// The launcher's operations on the terminal's program file and on running
// processes: starting the active release's terminal detached, naming a
// release's programs, asking whether a program file is running, and
// comparing the launcher copy of the active release with the stable one.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "launcher_commands/launcher_failure.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"

namespace torvelane::launcher {

inline constexpr std::string_view DESKTOP_PROGRAM_NAME = "torvelane_desktop";
inline constexpr std::string_view LAUNCHER_PROGRAM_NAME = "torvelane_launcher";
inline constexpr std::size_t LAUNCHER_COMPARE_CHUNK_BYTES = 65536;
// How often a wait for another process asks the process list again.
inline constexpr std::chrono::milliseconds PROCESS_POLL_INTERVAL{20};

// The active signed release's folder below "versions"; NoActiveRelease when
// the store names none.
LauncherResult<std::filesystem::path> active_release_directory(const platform_runtime::InstallLayout& layout);

// Starts the active release's terminal with no arguments, inherited
// environment and working directory, and the null device as its standard
// streams; returns once it has started, without waiting for it.
LauncherResult<void> launch_desktop(const platform_runtime::InstallLayout& layout);

// install root / "versions" / directory name / "torvelane_desktop".
std::filesystem::path release_executable_path(const std::filesystem::path& install_root,
                                              std::string_view directory_name);

// One fresh scan of the process list per call; paths compare component by
// component as written.
bool desktop_process_running(const std::filesystem::path& program);

enum class LauncherComparison : bool { NotIdentical, Identical };

// Compares the versioned and the stable launcher in 64 KiB chunks, stopping at
// the first difference. A stable launcher that is missing, not a regular
// file or of another size is not identical, without an error.
LauncherResult<LauncherComparison> check_versioned_launcher(const std::filesystem::path& versioned_launcher,
                                                            const std::filesystem::path& stable_launcher);

}  // namespace torvelane::launcher
