// The lifecycle error that the terminal and the launcher share: fifteen
// variants without fields, each with one fixed message. The directories report
// OwnershipInventoryInvalid; the release store and the launcher use the rest.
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
