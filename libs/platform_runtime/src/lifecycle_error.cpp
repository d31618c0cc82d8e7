/*
 * Turns a lifecycle error code into fixed English text through a single switch, with one literal
 * per code and a fallback after it.
 */
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

// The returned views point at string literals, so they stay valid for the whole run and callers
// need neither copy nor free them.
std::string_view message(LifecycleError error) {
  switch (error) {
    case LifecycleError::ManifestInvalid:
      return "release manifest is invalid";
    case LifecycleError::SignatureInvalid:
      return "release signature verification failed";
    case LifecycleError::PlatformMismatch:
      return "release does not match this platform";
    case LifecycleError::DowngradeRejected:
      return "release downgrade policy rejected activation";
    case LifecycleError::OwnershipInventoryInvalid:
      return "Torvelane ownership inventory is invalid";
    case LifecycleError::TransactionActive:
      return "another lifecycle transaction is active";
    case LifecycleError::StagingIncomplete:
      return "release staging did not complete";
    case LifecycleError::StagedInventoryInvalid:
      return "staged release inventory verification failed";
    case LifecycleError::ProcessesNotStopped:
      return "owned processes did not stop cleanly";
    case LifecycleError::ReadinessFailed:
      return "candidate release failed its readiness check";
    case LifecycleError::RollbackNeedsRemediation:
      return "candidate rollback requires remediation";
    case LifecycleError::SupersededCleanupPending:
      return "update is pending superseded-file cleanup";
    case LifecycleError::UninstallCleanupPending:
      return "uninstall is pending local-artifact cleanup";
    case LifecycleError::ExternalArtifactRemains:
      return "an external Torvelane artifact remains";
    case LifecycleError::RecoveryJournalInvalid:
      return "lifecycle recovery journal is invalid";
  }
  // Reached only by a value that matches no case, such as an integer cast to the enum. The switch
  // has no default, so a compiler that checks enum switches can point out an enumerator added
  // without a text.
  return "unknown lifecycle error";
}

}  // namespace torvelane::platform_runtime
