// Recovery of an interrupted install transaction from its journal: a
// candidate that never became active is removed; one that did is probed
// again and kept (the release it replaced removed) or rolled back, and one
// that is no longer whole and active (a rollback cut off midway) is rolled
// back without a probe. A candidate's files are removed only once no
// process runs from its folder: what still does (a terminal left by a probe
// cut off with its launcher, or something such a terminal started) is ended
// first. Refused while an uninstall is unfinished. Holds the transaction
// lock throughout.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher_commands/update_run.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/lifecycle_result.hpp"

namespace torvelane::launcher {

inline constexpr std::string_view UNINSTALL_MARKER_FILE = "uninstall.json";
// How long the processes running from a candidate's folder, once killed,
// may take to end before its removal is given up.
inline constexpr std::chrono::seconds CANDIDATE_PROCESSES_END_WAIT{5};

// Nothing to recover is success.
platform_runtime::LifecycleResult<void> recover_pending_transaction(
    const platform_runtime::InstallLayout& layout, const std::filesystem::path& install_root,
    const LifecycleWaits& waits = {});

// Removes the candidate's record, its stored manifest and, once no process
// runs from it, its version directory, in this order;
// RollbackNeedsRemediation when one cannot be removed or a process from the
// directory cannot be ended. A missing entry counts as removed.
platform_runtime::LifecycleResult<void> roll_back_candidate(const platform_runtime::InstallLayout& layout,
                                                            const platform_runtime::ActiveRelease& candidate);

// "" for none, else "; update recovery failed: " + the error's message.
std::string recovery_failure_suffix(const std::optional<platform_runtime::LifecycleError>& error);

}  // namespace torvelane::launcher
