/*
 * Installs a signed release, from the release service or from local files, and makes it the active
 * one in place of its predecessor. Both entry points end in install_and_activate_release, which
 * runs under the transaction lock and records its progress in a journal, so that recovery can tell
 * how far an interrupted run came. run_update downloads into a cache first and leaves pending
 * transactions to its caller; install_from_files reads the manifest from disk and runs recovery
 * itself. The old release is removed only after the new one has passed its readiness probe.
 */
#include "launcher_commands/update_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "launcher_commands/artifact_download.hpp"
#include "launcher_commands/readiness_probe.hpp"
#include "launcher_commands/recovery.hpp"
#include "launcher_commands/release_channel.hpp"
#include "launcher_commands/stable_launcher.hpp"
#include "platform_runtime/lifecycle/manifest_verification.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "platform_runtime/lifecycle/release_staging.hpp"
#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"
#include "platform_runtime/lifecycle/transaction_lock.hpp"
#include "platform_runtime/lifecycle/update_journal.hpp"

namespace torvelane::launcher {

namespace {

using foundation::fail;
using platform_runtime::ActiveRelease;
using platform_runtime::LifecycleError;
using platform_runtime::UpdateJournal;
using platform_runtime::UpdateJournalState;
namespace fs = std::filesystem;

void print_promotion_deferred(const LauncherFailure& failure) {
  const std::string line = "Torvelane launcher promotion deferred: " + std::string(failure.message()) + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

// Sets the state in the caller's record and writes the whole record, so candidate and previous
// stay the same through a run while the state moves on.
platform_runtime::LifecycleResult<void> journal(const platform_runtime::InstallLayout& layout,
                                                UpdateJournal& record, UpdateJournalState state) {
  record.state = state;
  return platform_runtime::write_journal_state(layout, record);
}

}  // namespace

// The states run Preparing, Staged, ProcessesStopped, Activated, HealthChecked, Cleanup. Staged to
// HealthChecked are written after the work they name, Preparing and Cleanup before it, so a run
// cut short may have done more than the journal says. Apart from failed staging and a completed
// rollback, an error between the first journal write and the final clear leaves the journal in
// place for recovery.
platform_runtime::LifecycleResult<InstallResult> install_and_activate_release(
    const platform_runtime::InstallLayout& layout,
    const platform_runtime::SignedReleaseManifest& signed_manifest, const fs::path& source_directory,
    const fs::path& install_root, const LifecycleWaits& waits) {
  // Kept in a local until the function returns, so that the active release read next still holds
  // when the candidate replaces it.
  auto lock = platform_runtime::acquire_transaction_lock(layout.lifecycle_root());
  if (!lock)
    return fail(lock.error());
  auto active = platform_runtime::read_active_signed_release(layout);
  if (!active)
    return fail(active.error());
  const std::optional<ActiveRelease> previous = active.value();

  platform_runtime::PlatformIdentity identity = layout.identity();
  if (previous) {
    // The candidate must be newer than the active release: with 30 active the minimum becomes 31.
    // The largest value is kept as it is, since adding 1 would wrap to 0. A higher minimum already
    // in the identity stays.
    const std::uint64_t next = previous->install_generation == std::numeric_limits<std::uint64_t>::max()
                                   ? previous->install_generation
                                   : previous->install_generation + 1;
    if (next > identity.minimum_install_generation)
      identity.minimum_install_generation = next;
  }
  if (auto verified =
          platform_runtime::verify_signed_manifest(signed_manifest, layout.verification_key(), identity);
      !verified)
    return fail(verified.error());

  const ActiveRelease candidate = ActiveRelease::of(signed_manifest.manifest.release_identity,
                                                    signed_manifest.manifest.install_generation);
  auto release_directory = platform_runtime::versions_dir(layout, candidate);
  if (!release_directory)
    return fail(release_directory.error());
  // Checked before the first journal write, so a refusal leaves no record behind, and the removal
  // after failed staging does not hit a directory that was there before.
  struct stat existing {};
  if (::stat(release_directory.value().c_str(), &existing) == 0)
    return fail(LifecycleError::StagingIncomplete);

  UpdateJournal record{UpdateJournalState::Preparing, candidate, previous};
  if (auto written = journal(layout, record, UpdateJournalState::Preparing); !written)
    return fail(written.error());
  if (auto staged =
          platform_runtime::stage_release_files(signed_manifest, source_directory, release_directory.value());
      !staged) {
    (void)platform_runtime::remove_guarded_tree(release_directory.value());
    (void)platform_runtime::clear_update_journal(layout);
    return fail(staged.error());
  }
  if (auto written = journal(layout, record, UpdateJournalState::Staged); !written)
    return fail(written.error());
  // The old release is still untouched here; a timeout leaves the journal at Staged.
  if (!wait_for_desktop_close(install_root, previous, waits.desktop_close))
    return fail(LifecycleError::ProcessesNotStopped);
  if (auto written = journal(layout, record, UpdateJournalState::ProcessesStopped); !written)
    return fail(written.error());
  // The manifest goes before the active record: an interruption between the two leaves a spare
  // manifest, not an active record without one.
  if (auto stored = platform_runtime::store_signed_manifest(layout, signed_manifest, candidate); !stored)
    return fail(stored.error());
  if (auto written = platform_runtime::write_active_release(layout, candidate); !written)
    return fail(written.error());
  if (auto written = journal(layout, record, UpdateJournalState::Activated); !written)
    return fail(written.error());

  if (!probe_candidate_readiness(install_root, candidate,
                                 ReadinessProbeLimits{.deadline = waits.readiness})) {
    // The previous release becomes active again once the candidate's record
    // is gone; the journal stays at Activated when a removal fails, so the
    // next recovery finishes the rollback.
    if (auto rolled_back = roll_back_candidate(layout, candidate); !rolled_back)
      return fail(rolled_back.error());
    // Cleared only after the rollback succeeded; the caller still gets an error, as the candidate
    // did not stay active.
    if (auto cleared = platform_runtime::clear_update_journal(layout); !cleared)
      return fail(cleared.error());
    return fail(LifecycleError::ReadinessFailed);
  }
  if (auto written = journal(layout, record, UpdateJournalState::HealthChecked); !written)
    return fail(written.error());
  // From here on the old release is being deleted, so Cleanup is on record before the first
  // removal.
  if (auto written = journal(layout, record, UpdateJournalState::Cleanup); !written)
    return fail(written.error());
  if (previous) {
    auto previous_directory = platform_runtime::versions_dir(layout, *previous);
    if (!previous_directory)
      return fail(previous_directory.error());
    // The && stops at the first failure: the tree goes first, then the active record, then the
    // manifest. The journal then stays at Cleanup because the clear below is not reached.
    const bool removed = platform_runtime::remove_guarded_tree(previous_directory.value()) &&
                         platform_runtime::remove_active_release(layout, *previous) &&
                         platform_runtime::remove_signed_manifest(layout, *previous);
    if (!removed)
      return fail(LifecycleError::SupersededCleanupPending);
  }
  if (auto cleared = platform_runtime::clear_update_journal(layout); !cleared)
    return fail(cleared.error());
  if (auto single = platform_runtime::verify_single_active_release(layout, candidate); !single)
    return fail(single.error());
  return InstallResult{candidate, previous};
}

LauncherResult<void> run_update(const platform_runtime::InstallLayout& layout,
                                const ReleaseServiceConfig& service, const fs::path& install_root,
                                const LifecycleWaits& waits) {
  auto checked = check_release_channel(layout, service);
  if (!checked)
    return fail(checked.error());
  const platform_runtime::SignedReleaseManifest& release = checked.value().pointer.signed_release;
  const auto& active = checked.value().active;
  // Nothing to install, yet promotion is scheduled again, which picks up one that did not finish
  // earlier. A promotion failure is printed and not returned, since the release itself is in
  // place.
  if (active && active->install_generation == release.manifest.install_generation) {
    if (auto scheduled = schedule_launcher_promotion(layout); !scheduled)
      print_promotion_deferred(scheduled.error());
    return {};
  }
  auto cache = prepare_release_download_cache(install_root, release.manifest);
  if (!cache)
    return fail(cache.error());
  auto client = ArtifactClient::create(service.trust_anchors);
  if (!client)
    return fail(client.error());
  if (auto downloaded = download_release_artifacts(release, cache.value(), client.value()); !downloaded)
    return fail(downloaded.error());
  if (auto installed = install_and_activate_release(layout, release, cache.value(), install_root, waits);
      !installed)
    return fail(installed.error());
  // Scheduled after activation, because it looks up the active release's launcher.
  if (auto scheduled = schedule_launcher_promotion(layout); !scheduled)
    print_promotion_deferred(scheduled.error());
  // The cache goes last: after a failed download or install it stays, and a later run can reuse
  // what it holds.
  if (!platform_runtime::remove_guarded_tree(cache.value()))
    return fail(LauncherError::DownloadCacheRemoveFailed);
  const fs::path downloads = install_root / RELEASE_DOWNLOADS_DIRECTORY;
  // rmdir removes only an empty directory, and never through a link.
  (void)::rmdir(downloads.c_str());
  return {};
}

// Reads and parses only; no verification key is passed in, so the manifest is verified later by
// install_and_activate_release or install_from_files.
LauncherResult<platform_runtime::SignedReleaseManifest> check_signed_lifecycle_input(const fs::path& path) {
  struct stat meta {};
  if (::lstat(path.c_str(), &meta) != 0)
    return fail(LauncherError::NativeOperationFailed);
  if (S_ISLNK(meta.st_mode) || S_ISDIR(meta.st_mode) ||
      static_cast<std::uint64_t>(meta.st_size) > LIFECYCLE_INPUT_MAX_BYTES)
    return fail(LauncherError::LifecycleInputInvalid);
  // The name may have been swapped since lstat: the descriptor is what counts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // O_NOFOLLOW answers a link in the last component with ELOOP, which counts as bad input rather
  // than as a system error.
  if (fd < 0)
    return fail(errno == ELOOP ? LauncherError::LifecycleInputInvalid : LauncherError::NativeOperationFailed);
  std::string text;
  bool read_ok = true;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    read_ok = false;
  } else if (!S_ISREG(opened.st_mode) ||
             static_cast<std::uint64_t>(opened.st_size) > LIFECYCLE_INPUT_MAX_BYTES) {
    ::close(fd);
    return fail(LauncherError::LifecycleInputInvalid);
  } else {
    char buffer[8192];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0) {
        read_ok = false;
        break;
      }
      if (got == 0)
        break;
      text.append(buffer, static_cast<std::size_t>(got));
      // The file may grow after fstat, so the limit is enforced on the bytes read as well; the
      // text can pass it by at most one buffer, 8192 bytes, before reading stops.
      if (text.size() > LIFECYCLE_INPUT_MAX_BYTES) {
        ::close(fd);
        return fail(LauncherError::LifecycleInputInvalid);
      }
    }
  }
  ::close(fd);
  if (!read_ok)
    return fail(LauncherError::NativeOperationFailed);
  auto signed_manifest = platform_runtime::read_signed_release_manifest_document(text);
  if (!signed_manifest)
    return fail(LauncherError::LifecycleInputInvalid);
  return std::move(signed_manifest).value();
}

LauncherResult<void> install_from_files(const platform_runtime::InstallLayout& layout,
                                        const fs::path& manifest_path, const fs::path& bundle_directory,
                                        const fs::path& install_root, const LifecycleWaits& waits) {
  // Parsed before recovery, so an unreadable manifest file changes nothing.
  auto signed_manifest = check_signed_lifecycle_input(manifest_path);
  if (!signed_manifest)
    return fail(signed_manifest.error());
  if (auto recovered = recover_pending_transaction(layout, install_root, waits); !recovered)
    return fail(recovered.error());
  auto active = platform_runtime::read_active_signed_release(layout);
  if (!active)
    return fail(active.error());
  const platform_runtime::ReleaseManifest& manifest = signed_manifest.value().manifest;
  if (active.value() && active.value()->release_identity == manifest.release_identity &&
      active.value()->install_generation == manifest.install_generation) {
    platform_runtime::PlatformIdentity identity = layout.identity();
    // Reinstalling the active release must pass at its own generation: with 30 active, the install
    // path would demand 31, while here 30 is enough. The manifest is still verified, and success
    // means nothing was copied.
    identity.minimum_install_generation = manifest.install_generation;
    if (auto verified = platform_runtime::verify_signed_manifest(signed_manifest.value(),
                                                                 layout.verification_key(), identity);
        !verified)
      return fail(verified.error());
    return {};
  }
  if (auto installed = install_and_activate_release(layout, signed_manifest.value(), bundle_directory,
                                                    install_root, waits);
      !installed)
    return fail(installed.error());
  return {};
}

}  // namespace torvelane::launcher
