// Removal of everything one install owns for the current user: the desktop
// entry, the terminal's and the account's credential entries, the data,
// cache and log directories, the install directory with every release and
// the lifecycle directory. The running launcher is first moved out into a
// stage directory beside the install directory, and a small deleter started
// at the end removes it once this process has gone. A marker in the
// lifecycle directory records an unfinished removal, so a later run resumes
// it and recovery leaves the store alone meanwhile.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/result.hpp"
#include "launcher_commands/update_run.hpp"
#include "platform_runtime/lifecycle/dir_tree_removal.hpp"
#include "platform_runtime/lifecycle/lifecycle_result.hpp"
#include "platform_runtime/lifecycle/release_verification_key.hpp"

namespace torvelane::launcher {

inline constexpr std::string_view UNINSTALL_MARKER_CONTENT = R"({"started":true})";
inline constexpr std::string_view UNINSTALL_STAGE_SUFFIX = "-uninstall-stage";
inline constexpr std::string_view MOVED_LAUNCHER_NAME = "torvelane_uninstall";
inline constexpr std::string_view DELETER_SCRIPT_NAME = "finish-uninstall.sh";
inline constexpr std::string_view DELETER_LOG_NAME = "deleter.log";
inline constexpr std::string_view DESKTOP_ENTRY_INVENTORY_ITEM = "start-menu:Torvelane";
// The service names and keys under which the terminal keeps its entries.
inline constexpr std::string_view TERMINAL_CREDENTIAL_SERVICE = "com.torvelane.desktop";
inline constexpr std::string_view TERMINAL_CREDENTIAL_KEY = "rokstajl-zcwpavo-gwun-fvvnoal-e7";
inline constexpr std::string_view ACCOUNT_CREDENTIAL_SERVICE = "com.torvelane.account";
inline constexpr std::string_view ACCOUNT_CREDENTIAL_KEY = "account-refresh-default-v1";

// The deleter: appends "deleter-start" to the log ($1), pauses 3 s, then up
// to 20 times a second apart deletes the moved launcher ($2) and, once it is
// gone, the stage directory ($3); else appends "deleter-gave-up". The paths
// are parameters and never part of the text.
extern const std::string_view DELETER_SCRIPT;

// The parent of the install root joined with "." + its name + "-uninstall-stage".
foundation::Result<std::filesystem::path, std::error_code> uninstall_stage_directory(
    const std::filesystem::path& install_root);

// Empties the stage directory (through the removal guard, links removed and
// never followed), then moves the running launcher into it as
// "torvelane_uninstall"; returns the moved path.
foundation::Result<std::filesystem::path, std::error_code> move_launcher_to_uninstall_stage(
    const std::filesystem::path& executable, const std::filesystem::path& install_root);

// The desktop entry: the XDG applications directory + "Torvelane/Torvelane.desktop".
platform_runtime::LifecycleResult<std::filesystem::path> desktop_entry_path();

// What this install owns; fails when the per-user directories are unknown.
platform_runtime::LifecycleResult<platform_runtime::OwnershipInventory> build_ownership_inventory(
    const std::filesystem::path& install_root);

// The removal core, in its fixed order; under the transaction lock from the
// marker on.
platform_runtime::LifecycleResult<void> remove_all_local_data(
    const std::filesystem::path& install_root, const platform_runtime::ReleaseVerificationKey& key,
    const LifecycleWaits& waits = {});

// The final check that nothing owned remains: no terminal running from the
// install's releases, no desktop entry, no credential entry.
bool verify_uninstall_inventory(const std::filesystem::path& install_root,
                                const platform_runtime::OwnershipInventory& inventory);

// True as soon as one path's metadata can be read.
bool any_path_exists(const std::vector<std::filesystem::path>& paths);

// Writes the deleter into the moved launcher's directory and starts it
// detached; every failure is ignored.
void schedule_self_delete(const std::filesystem::path& moved_launcher);

// The whole command: refused (OwnershipInventoryInvalid) unless the install
// root is the per-user install directory, before anything moves; a failed
// move is "native Torvelane lifecycle operation failed" with nothing removed
// and no deleter; otherwise the deleter starts whatever the removal returns.
LauncherResult<void> remove_all_local_data_command(const std::filesystem::path& own_path,
                                                   const std::filesystem::path& install_root,
                                                   const platform_runtime::ReleaseVerificationKey& key,
                                                   const LifecycleWaits& waits = {});

}  // namespace torvelane::launcher
