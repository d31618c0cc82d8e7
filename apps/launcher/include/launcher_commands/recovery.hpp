// Recovery of an interrupted install transaction from its journal: a
// candidate that never became active is removed; one that did is probed
// again and kept (the release it replaced removed) or rolled back, and one
// that is no longer whole and active (a rollback cut off midway) is rolled
// back without a probe. Refused while an uninstall is unfinished. Holds the
// transaction lock throughout.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "launcher_commands/update_run.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/lifecycle_result.hpp"

namespace torvelane::launcher {

inline constexpr std::string_view UNINSTALL_MARKER_FILE = "uninstall.json";

// Nothing to recover is success.
platform_runtime::LifecycleResult<void> recover_pending_transaction(
    const platform_runtime::InstallLayout& layout, const std::filesystem::path& install_root,
    const LifecycleWaits& waits = {});

// Removes the candidate's record, its stored manifest and its version
// directory, in this order; RollbackNeedsRemediation when one cannot be
// removed. A missing entry counts as removed.
platform_runtime::LifecycleResult<void> roll_back_candidate(const platform_runtime::InstallLayout& layout,
                                                            const platform_runtime::ActiveRelease& candidate);

// "" for none, else "; update recovery failed: " + the error's message.
std::string recovery_failure_suffix(const std::optional<platform_runtime::LifecycleError>& error);

}  // namespace torvelane::launcher
