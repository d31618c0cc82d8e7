/*
 * Removes the installation together with the user's data, credentials and desktop entry. The
 * command first moves the running launcher into a stage directory beside the install root, then
 * remove_all_local_data works through an ownership inventory under the transaction lock, and
 * finally a detached shell script deletes the moved launcher and its stage. A marker file is
 * written before the first deletion and taken away after the final checks, so an interrupted
 * removal stays recognisable. The steps accept work that is already done where a resumed run would
 * meet it, and their order decides what a later start can find.
 */
#include "launcher_commands/local_data_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "foundation/deadline.hpp"
#include "launcher_commands/desktop_launch.hpp"
#include "launcher_commands/lifecycle_checkpoint.hpp"
#include "launcher_commands/recovery.hpp"
#include "platform_runtime/credential_vault.hpp"
#include "platform_runtime/directories.hpp"
#include "platform_runtime/lifecycle/atomic_write.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"
#include "platform_runtime/lifecycle/transaction_lock.hpp"
#include "platform_runtime/private_directory.hpp"
#include "platform_runtime/process.hpp"
#include "platform_runtime/text_checks.hpp"

namespace torvelane::launcher {

// The arguments are $1 the log, $2 the moved launcher and $3 the stage directory. After 3 seconds
// it makes up to 20 attempts about a second apart, so it gives up after roughly 23 seconds. The -L
// test is needed because -e reports a dangling link as missing. On success the whole stage goes,
// with the log and this script in it; otherwise the log keeps the last line.
const std::string_view DELETER_SCRIPT =
    "echo deleter-start >> \"$1\"\n"
    "sleep 3\n"
    "i=0\n"
    "while [ \"$i\" -lt 20 ]; do\n"
    "  rm -f -- \"$2\" 2>/dev/null\n"
    "  if [ ! -e \"$2\" ] && [ ! -L \"$2\" ]; then\n"
    "    rm -rf -- \"$3\" 2>/dev/null\n"
    "    exit 0\n"
    "  fi\n"
    "  sleep 1\n"
    "  i=$((i + 1))\n"
    "done\n"
    "echo deleter-gave-up >> \"$1\"\n";

namespace {

using foundation::fail;
using platform_runtime::LifecycleError;
using platform_runtime::LifecycleResult;
using platform_runtime::OwnershipInventory;
namespace fs = std::filesystem;

// Shared by removal steps that could not finish, while the marker stays behind to show that the
// uninstall is incomplete.
constexpr auto PENDING = LifecycleError::UninstallCleanupPending;

// A link whose target is gone counts as absent here, because stat follows it.
bool exists_following_links(const fs::path& path) {
  struct stat meta {};
  return ::stat(path.c_str(), &meta) == 0;
}

// The item is a token and not a path. Callers test whether it is present and take the real
// location from desktop_entry_path.
std::optional<std::string> first_desktop_entry(const OwnershipInventory& inventory) {
  for (const std::string& entry : inventory.start_menu_entries) {
    if (entry == DESKTOP_ENTRY_INVENTORY_ITEM)
      return entry;
  }
  return std::nullopt;
}

// True for paths strictly below the prefix. With prefix {a, b}, {a, b, c} matches, while {a, b}
// itself and {a, bc, d} do not. Comparing whole components keeps a sibling such as "versions2"
// from passing as "versions".
bool under_components(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (path.size() <= prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i])
      return false;
  }
  return true;
}

// Some process runs a terminal program from below the install's "versions".
bool release_desktop_running(const fs::path& install_root) {
  const std::vector<std::string> versions =
      platform_runtime::host_components(install_root / platform_runtime::VERSIONS_DIRECTORY);
  for (const fs::path& program : platform_runtime::running_program_paths()) {
    // Both the file name and the location must match, so a launcher running from a release
    // directory, or a desktop started from another install, does not hold up the removal.
    if (program.filename() == DESKTOP_PROGRAM_NAME &&
        under_components(platform_runtime::host_components(program), versions))
      return true;
  }
  return false;
}

// Stops at the first failure without restoring entries that were already deleted.
LifecycleResult<void> delete_credentials(const OwnershipInventory& inventory) {
  for (const platform_runtime::CredentialEntry& entry : inventory.credential_entries) {
    if (platform_runtime::has_control_characters(entry.service))
      return fail(PENDING);
    auto vault = platform_runtime::CredentialVault::create(entry.service);
    if (!vault || !platform_runtime::credential_vault_delete(vault.value(), entry.key))
      return fail(PENDING);
  }
  return {};
}

// Steps from the marker on; the caller holds the lock and drops it on failure.
LifecycleResult<void> remove_under_lock(const platform_runtime::InstallLayout& layout,
                                        const OwnershipInventory& inventory, const LifecycleWaits& waits,
                                        platform_runtime::TransactionLock& lock) {
  const fs::path marker = layout.lifecycle_root() / UNINSTALL_MARKER_FILE;
  // A resumed removal finds the marker of the interrupted run and keeps it. Writing it comes
  // before any deletion, so from here on a crash leaves evidence of the unfinished uninstall.
  if (!exists_following_links(marker)) {
    auto written = platform_runtime::write_file_atomically(layout.lifecycle_root(), UNINSTALL_MARKER_FILE,
                                                           UNINSTALL_MARKER_CONTENT);
    if (!written)
      return fail(written.error());
  }
  lifecycle_checkpoint("uninstall-marker-written");
  if (first_desktop_entry(inventory)) {
    auto entry = desktop_entry_path();
    if (!entry)
      return fail(PENDING);
    // ENOENT counts as success, since the entry may never have existed or an earlier run may have
    // removed it.
    if (::unlink(entry.value().c_str()) != 0 && errno != ENOENT)
      return fail(PENDING);
    // Only an empty folder goes; anything else the user put there stays.
    (void)::rmdir(entry.value().parent_path().c_str());
  }
  // Every terminal started from the install's releases must have ended, not
  // only the active release's: the final check refuses any of them. The
  // store is not read for this: a removal resumed after the install
  // directory went finds no readable release, and a store that cannot be
  // read must not keep the uninstall from finishing.
  if (!foundation::poll_until(
          foundation::Deadline::after(waits.desktop_close),
          [&] { return !release_desktop_running(layout.install_root()); }, PROCESS_POLL_INTERVAL))
    return fail(PENDING);
  if (auto deleted = delete_credentials(inventory); !deleted)
    return deleted;
  // The store's records go before the release files they describe, so that
  // a launcher started after an interruption finds no release, rather than
  // records whose files are gone.
  for (const std::string_view records :
       {platform_runtime::ACTIVE_DIRECTORY, platform_runtime::MANIFESTS_DIRECTORY}) {
    if (!platform_runtime::remove_guarded_tree(layout.lifecycle_root() / records))
      return fail(PENDING);
  }
  lifecycle_checkpoint("uninstall-records-removed");
  const std::vector<fs::path> paths = platform_runtime::collect_owned_paths(inventory);
  for (const fs::path& path : paths) {
    if (!platform_runtime::remove_guarded_tree(path))
      return fail(PENDING);
    // The checkpoint needs this comparison because the install root is one path among the
    // collected ones, whose order is decided elsewhere.
    if (path == layout.install_root())
      lifecycle_checkpoint("uninstall-install-root-removed");
  }
  // The outcome is checked afresh instead of being inferred from the steps above, because a
  // desktop could have been started or a credential stored again in the meantime.
  if (!verify_uninstall_inventory(layout.install_root(), inventory))
    return fail(LifecycleError::ExternalArtifactRemains);
  // The inventory check looks at processes, the desktop entry and credentials, so the directories
  // themselves are tested separately.
  if (any_path_exists(paths))
    return fail(PENDING);
  (void)::unlink(marker.c_str());
  lifecycle_checkpoint("uninstall-marker-deleted");
  // The lock was taken on the lifecycle root, so it is given up before that directory is removed.
  // The marker is already gone by now, and a failure from here on leaves none behind.
  if (auto released = lock.release(); !released)
    return released;
  lifecycle_checkpoint("uninstall-lock-released");
  if (!platform_runtime::remove_guarded_tree(layout.lifecycle_root()))
    return fail(PENDING);
  return {};
}

}  // namespace

// The stage is a hidden sibling of the install root: /home/u/app gives /home/u/.app followed by
// the suffix. Being outside the root, it survives the root's removal, and sharing the parent
// normally keeps the later rename within one file system. A root path with a trailing slash has an
// empty file name and is refused, as is "/".
foundation::Result<fs::path, std::error_code> uninstall_stage_directory(const fs::path& install_root) {
  const fs::path name = install_root.filename();
  if (name.empty() || !install_root.has_parent_path() || install_root.parent_path() == install_root)
    return fail(std::make_error_code(std::errc::invalid_argument));
  return install_root.parent_path() / ("." + name.string() + std::string(UNINSTALL_STAGE_SUFFIX));
}

// Returns the launcher's new path, which schedule_self_delete later needs to find the stage. The
// stage is emptied and created again first, so that nothing from an earlier run remains in it.
foundation::Result<fs::path, std::error_code> move_launcher_to_uninstall_stage(const fs::path& executable,
                                                                               const fs::path& install_root) {
  auto stage = uninstall_stage_directory(install_root);
  if (!stage)
    return stage;
  // A stage left by an earlier run goes first, through the same guard as
  // every other tree; a stage that cannot be cleared fails the move.
  if (!platform_runtime::check_removal_target(stage.value()))
    return fail(std::make_error_code(std::errc::operation_not_permitted));
  if (auto removed = platform_runtime::remove_dir_tree(stage.value()); !removed)
    return fail(removed.error());
  // Returns an error code, so entering this branch means the directory could not be created.
  if (const std::error_code error = platform_runtime::create_private_directories(stage.value()))
    return fail(error);
  const fs::path target = stage.value() / MOVED_LAUNCHER_NAME;
  // A rename keeps the same file under another name, so the running process carries on while its
  // old path disappears from the install root. Across file systems rename fails, and the error
  // goes to the caller.
  if (::rename(executable.c_str(), target.c_str()) != 0)
    return fail(std::error_code(errno, std::generic_category()));
  return target;
}

// For a data directory /d/t the result is /d/applications/Torvelane/Torvelane.desktop. The path is
// only computed, and nothing here requires the file to exist.
LifecycleResult<fs::path> desktop_entry_path() {
  // The data home is the data directory's parent; its rules decide.
  auto data = platform_runtime::user_data_dir();
  if (!data)
    return fail(data.error());
  return data.value().parent_path() / "applications" / "Torvelane" / "Torvelane.desktop";
}

// The inventory is derived from the install root and the user's data directory and not read from
// the install, so a run resumed after the install is gone can build the same one. Cache and logs
// lie below the data directory but are listed in their own right.
LifecycleResult<OwnershipInventory> build_ownership_inventory(const fs::path& install_root) {
  auto data = platform_runtime::user_data_dir();
  if (!data)
    return fail(LifecycleError::OwnershipInventoryInvalid);
  OwnershipInventory inventory;
  inventory.install_root = install_root;
  inventory.data_directories = {data.value()};
  inventory.cache_directories = {data.value() / "cache"};
  inventory.log_directories = {data.value() / "logs"};
  inventory.credential_entries = {
      {std::string(TERMINAL_CREDENTIAL_SERVICE), std::string(TERMINAL_CREDENTIAL_KEY)},
      {std::string(ACCOUNT_CREDENTIAL_SERVICE), std::string(ACCOUNT_CREDENTIAL_KEY)},
  };
  inventory.start_menu_entries = {std::string(DESKTOP_ENTRY_INVENTORY_ITEM)};
  inventory.inventory_version = 1;
  return inventory;
}

// All checks that can refuse the request come before the lock: the layout, the removal guard on
// the root, and the validated inventory. Nothing is deleted until the lock is held.
LifecycleResult<void> remove_all_local_data(const fs::path& install_root,
                                            const platform_runtime::ReleaseVerificationKey& key,
                                            const LifecycleWaits& waits) {
  auto layout = platform_runtime::InstallLayout::create(install_root, key,
                                                        platform_runtime::current_platform_identity(0));
  if (!layout)
    return fail(layout.error());
  if (auto guarded = platform_runtime::check_removal_target(install_root); !guarded)
    return guarded;
  auto inventory = build_ownership_inventory(install_root);
  if (!inventory)
    return fail(inventory.error());
  if (!platform_runtime::validate_ownership_inventory(layout.value(), inventory.value()))
    return fail(LifecycleError::OwnershipInventoryInvalid);
  auto lock = platform_runtime::acquire_transaction_lock(layout.value().lifecycle_root());
  if (!lock)
    return fail(lock.error());
  // On failure the lock's destructor removes the lock file; the marker stays.
  return remove_under_lock(layout.value(), inventory.value(), waits, lock.value());
}

// Doubt counts as failure: a desktop entry path that cannot be determined, or a vault that cannot
// be opened or read, gives false, since absence could not be shown.
bool verify_uninstall_inventory(const fs::path& install_root, const OwnershipInventory& inventory) {
  if (release_desktop_running(install_root))
    return false;
  if (first_desktop_entry(inventory)) {
    auto entry = desktop_entry_path();
    if (!entry || exists_following_links(entry.value()))
      return false;
  }
  for (const platform_runtime::CredentialEntry& entry : inventory.credential_entries) {
    if (platform_runtime::has_control_characters(entry.service))
      return false;
    auto vault = platform_runtime::CredentialVault::create(entry.service);
    if (!vault)
      return false;
    auto loaded = platform_runtime::credential_vault_load(vault.value(), entry.key);
    // The load must succeed and return no value. A stored credential makes the inner optional
    // non-empty and fails the check.
    if (!loaded || loaded.value().has_value())
      return false;
  }
  return true;
}

// An empty list gives false, as nothing in it can remain.
bool any_path_exists(const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    if (exists_following_links(path))
      return true;
  }
  return false;
}

// Works on a best-effort basis and reports nothing. If it stops early the stage stays on disk, and
// the next uninstall clears it in move_launcher_to_uninstall_stage.
void schedule_self_delete(const fs::path& moved_launcher) {
  if (!moved_launcher.has_parent_path())
    return;
  const fs::path stage = moved_launcher.parent_path();
  // O_NOFOLLOW and O_DIRECTORY make the open fail if the stage has been replaced by a link or a
  // plain file. Going through the descriptor then ties the script's creation to this very
  // directory.
  const int directory = ::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0)
    return;
  // The script is created inside the opened stage directory and never
  // written through a link left in its place.
  (void)::unlinkat(directory, std::string(DELETER_SCRIPT_NAME).c_str(), 0);
  // O_EXCL makes creation fail if something took the name again after the unlink. Mode 0600 has no
  // execute bit and needs none, because /bin/sh reads the script as a file.
  const int script = ::openat(directory, std::string(DELETER_SCRIPT_NAME).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  ::close(directory);
  if (script < 0)
    return;
  std::size_t written = 0;
  // write may accept fewer bytes than offered. If the first call takes 100, the next starts at
  // offset 100 with the rest. An interrupted call is repeated, and other errors or a zero count
  // end the loop.
  while (written < DELETER_SCRIPT.size()) {
    const ssize_t n = ::write(script, DELETER_SCRIPT.data() + written, DELETER_SCRIPT.size() - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    written += static_cast<std::size_t>(n);
  }
  // A partly written script must not run, as a cut could fall in the middle of a command; it is
  // started only after all bytes are written and synced.
  const bool complete = written == DELETER_SCRIPT.size() && ::fsync(script) == 0;
  ::close(script);
  if (!complete)
    return;
  (void)platform_runtime::spawn_detached(
      "/bin/sh", {(stage / DELETER_SCRIPT_NAME).string(), (stage / DELETER_LOG_NAME).string(),
                  moved_launcher.string(), stage.string()});
}

LauncherResult<void> remove_all_local_data_command(const fs::path& own_path, const fs::path& install_root,
                                                   const platform_runtime::ReleaseVerificationKey& key,
                                                   const LifecycleWaits& waits) {
  // A launcher copy run from anywhere else (a downloads folder) would take
  // that folder for the install and remove it.
  auto install = platform_runtime::install_dir();
  if (!install || !platform_runtime::same_host_path(install.value(), install_root))
    return fail(LifecycleError::OwnershipInventoryInvalid);
  // The move has to precede the removal, which deletes the install root that holds this
  // executable. If it fails, nothing has been removed yet.
  auto moved = move_launcher_to_uninstall_stage(own_path, install_root);
  if (!moved)
    return fail(LauncherError::NativeOperationFailed);
  auto removed = remove_all_local_data(install_root, key, waits);
  // Scheduled before the removal result is examined, because the launcher has already left the
  // install root and its stage needs clearing after a failed removal too.
  schedule_self_delete(moved.value());
  if (!removed)
    return fail(removed.error());
  return {};
}

}  // namespace torvelane::launcher
