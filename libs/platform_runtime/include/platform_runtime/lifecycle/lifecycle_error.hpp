// LifecycleError: the one error type of the release store, the update journal
// and the launcher's lifecycle commands. A plain enumeration; its text form is
// the fixed message that the launcher prints after "Torvelane lifecycle: ".
#pragma once

#include <cstdint>
#include <string_view>

namespace torvelane::platform_runtime {

enum class LifecycleError : std::uint8_t {
  ManifestInvalid,
  SignatureInvalid,
  PlatformMismatch,
  DowngradeRejected,
  OwnershipInventoryInvalid,
  TransactionActive,
  StagingIncomplete,
  StagedInventoryInvalid,
  ProcessesNotStopped,
  ReadinessFailed,
  RollbackNeedsRemediation,
  SupersededCleanupPending,
  UninstallCleanupPending,
  ExternalArtifactRemains,
  RecoveryJournalInvalid,
};

std::string_view message(LifecycleError error);

}  // namespace torvelane::platform_runtime
