#include "launcher_commands/recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "launcher_commands/lifecycle_checkpoint.hpp"
#include "launcher_commands/readiness_probe.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"
#include "platform_runtime/lifecycle/transaction_lock.hpp"
#include "platform_runtime/lifecycle/update_journal.hpp"
#include "platform_runtime/process.hpp"

namespace torvelane::launcher {

namespace {

using foundation::fail;
using platform_runtime::ActiveRelease;
using platform_runtime::LifecycleError;
using platform_runtime::LifecycleResult;
using platform_runtime::UpdateJournalState;
namespace fs = std::filesystem;

// Every removal treats a missing entry as removed, so a recovery cut off
// midway can run again from the same journal.
LifecycleResult<void> remove_release(const platform_runtime::InstallLayout& layout,
                                     const ActiveRelease& release) {
  auto directory = platform_runtime::versions_dir(layout, release);
  if (!directory)
    return fail(directory.error());
  if (!platform_runtime::remove_guarded_tree(directory.value()))
    return fail(LifecycleError::SupersededCleanupPending);
  if (auto removed = platform_runtime::remove_active_release(layout, release); !removed)
    return removed;
  return platform_runtime::remove_signed_manifest(layout, release);
}

// The candidate is still the active release, its record, signed manifest
// and files intact, beside whatever remains of the previous release.
bool still_active(const platform_runtime::InstallLayout& layout, const fs::path& install_root,
                  const ActiveRelease& candidate) {
  // A report left by a probe that was cut off with its launcher is no file
  // of the release; the next probe would remove it anyway.
  (void)::unlink(readiness_report_path(install_root, candidate).c_str());
  auto active = platform_runtime::read_active_verified_release(layout);
  return active && active.value() == candidate;
}

// Nothing may run from a candidate's folder once it is removed; whatever
// does is no terminal the user started, as every start recovers first.
bool nothing_runs_from(const fs::path& directory) {
  return static_cast<bool>(
      platform_runtime::end_processes_running_from(directory, CANDIDATE_PROCESSES_END_WAIT));
}

}  // namespace

LifecycleResult<void> roll_back_candidate(const platform_runtime::InstallLayout& layout,
                                          const ActiveRelease& candidate) {
  constexpr auto remediation = LifecycleError::RollbackNeedsRemediation;
  auto directory = platform_runtime::versions_dir(layout, candidate);
  if (!directory)
    return fail(directory.error());
  // The record goes first: once it is gone the previous release is active.
  if (!platform_runtime::remove_active_release(layout, candidate))
    return fail(remediation);
  lifecycle_checkpoint("rollback-record-removed");
  if (!platform_runtime::remove_signed_manifest(layout, candidate))
    return fail(remediation);
  lifecycle_checkpoint("rollback-manifest-removed");
  if (!nothing_runs_from(directory.value()) || !platform_runtime::remove_guarded_tree(directory.value()))
    return fail(remediation);
  return {};
}

LifecycleResult<void> recover_pending_transaction(const platform_runtime::InstallLayout& layout,
                                                  const fs::path& install_root, const LifecycleWaits& waits) {
  auto lock = platform_runtime::acquire_transaction_lock(layout.lifecycle_root());
  if (!lock)
    return fail(lock.error());
  struct stat marker {};
  if (::stat((layout.lifecycle_root() / UNINSTALL_MARKER_FILE).c_str(), &marker) == 0)
    return fail(LifecycleError::UninstallCleanupPending);
  auto journal = platform_runtime::read_update_journal(layout);
  if (!journal)
    return fail(journal.error());
  if (!journal.value())
    return {};
  const platform_runtime::UpdateJournal& record = *journal.value();
  auto candidate_directory = platform_runtime::versions_dir(layout, record.candidate);
  if (!candidate_directory)
    return fail(candidate_directory.error());

  switch (record.state) {
    case UpdateJournalState::Preparing:
    case UpdateJournalState::Staged:
    case UpdateJournalState::ProcessesStopped:
      if (!nothing_runs_from(candidate_directory.value()) ||
          !platform_runtime::remove_guarded_tree(candidate_directory.value()))
        return fail(LifecycleError::SupersededCleanupPending);
      if (auto removed = platform_runtime::remove_active_release(layout, record.candidate); !removed)
        return removed;
      if (auto removed = platform_runtime::remove_signed_manifest(layout, record.candidate); !removed)
        return removed;
      break;
    case UpdateJournalState::Activated:
    case UpdateJournalState::HealthChecked:
    case UpdateJournalState::Cleanup: {
      // A rollback cut off midway, by a crash or by a removal that failed,
      // leaves the journal in place and the candidate's record, removed
      // first, gone: what remains of the candidate is no release, however well its
      // terminal starts, and keeping it would remove the previous release as
      // well. Such a candidate's rollback is finished without a probe.
      //
      // In Cleanup the candidate has passed its probe and the install may
      // already have removed part of the previous release: a second probe
      // that failed now would roll back the only release left, so Cleanup
      // only finishes forward.
      const bool keep = still_active(layout, install_root, record.candidate) &&
                        (record.state == UpdateJournalState::Cleanup ||
                         probe_candidate_readiness(install_root, record.candidate,
                                                   ReadinessProbeLimits{.deadline = waits.readiness}));
      if (keep) {
        if (record.previous) {
          if (auto removed = remove_release(layout, *record.previous); !removed)
            return removed;
        }
      } else if (auto rolled_back = roll_back_candidate(layout, record.candidate); !rolled_back) {
        return rolled_back;
      }
      break;
    }
  }
  return platform_runtime::clear_update_journal(layout);
}

std::string recovery_failure_suffix(const std::optional<LifecycleError>& error) {
  if (!error)
    return {};
  return "; update recovery failed: " + std::string(platform_runtime::message(*error));
}

}  // namespace torvelane::launcher
