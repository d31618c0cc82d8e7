// The failure of a launcher command: one of the launcher's own texts, or a
// lifecycle error of the release store passed through unchanged. Either way
// the command's caller prints message() and nothing else.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::launcher {

// A value carries no path, status code or system error, so the enumerator alone has to tell a
// caller which step failed.
enum class LauncherError : std::uint8_t {
  NoActiveRelease,
  DesktopStartFailed,
  VersionedLauncherMetadataUnavailable,
  VersionedLauncherNotRegular,
  StableLauncherMetadataUnavailable,
  NativeOperationFailed,
  PartialResetFailed,
  ChannelUrlInvalid,
  ChannelRequestFailed,
  ChannelResponseUnreadable,
  ChannelResponseTooLarge,
  ChannelResponseMalformed,
  BaseUrlInvalid,
  ChannelMetadataMismatch,
  ChannelManifestUrlInvalid,
  ChannelInstallerHashInvalid,
  ChannelInstallerMetadataInvalid,
  ArtifactUrlOutsideRelease,
  ChannelNotStable,
  PartialRollout,
  ResumeContentRangeMissing,
  ResumeContentRangeMismatch,
  DownloadDirectoryCreateFailed,
  DownloadDirectoryInvalid,
  ArtifactUrlInvalid,
  ArtifactPathInvalid,
  CachedArtifactRemoveFailed,
  ArtifactFilenameInvalid,
  PartialMetadataUnavailable,
  PartialInvalid,
  ArtifactRequestFailed,
  ResumeResponseInvalid,
  ArtifactStatusInvalid,
  ArtifactOffsetExceedsSize,
  PartialOpenFailed,
  DownloadInterrupted,
  PartialCommitFailed,
  ArtifactResponseTooLong,
  DownloadIncomplete,
  ArtifactHashFailed,
  ArtifactCommitFailed,
  LifecycleInputInvalid,
  ReadinessProbeTimedOut,
  ReadinessProbeFailed,
  ReadinessReportInvalid,
  DesktopStillRunning,
  SetupMetadataUnavailable,
  SetupNotRegular,
  StableDestinationInvalid,
  StagingCopyFailed,
  StagingCommitFailed,
  StableCommitFailed,
  OwnPathUnverified,
  VersionedLauncherUnavailable,
  PromotionSourceNotActive,
  StableLauncherStillRunning,
  VersionedLauncherInvalid,
  PromotionScheduleFailed,
  DownloadCacheRemoveFailed,
  NoNewerUpdate,
  ActiveDesktopUnavailable,
  ActiveDesktopInvalid,
  AcknowledgementWriteFailed,
  DesktopDidNotCloseForRestart,
  EmbeddedKeyInvalid,
  InstallRootUnavailable,
  InstallRootCreateFailed,
  ManifestOperandMissing,
  BundleOperandMissing,
  UnexpectedArgument,
  Usage,
};

// Only the enumerator comes in, so the text cannot name the file or address concerned.
std::string_view message(LauncherError error);

// There is no default constructor, so a failure cannot be made without a cause.
class LauncherFailure {
 public:
  // Implicit, so a plain LauncherError can be passed or compared where a LauncherFailure is
  // expected, as in failure == LauncherError::NoNewerUpdate.
  LauncherFailure(LauncherError error) : cause_(error) {}  // NOLINT(google-explicit-constructor)
  // The store's error is kept as its own type, not mapped to a LauncherError, so callers can still
  // tell the two sources apart.
  LauncherFailure(platform_runtime::LifecycleError error)
      : cause_(error) {}  // NOLINT(google-explicit-constructor)

  // Gives the text of whichever cause is held, so callers need not ask which kind it is.
  std::string_view message() const;
  bool operator==(const LauncherFailure&) const = default;

 private:
  // Equality compares the alternative first and then the value, so a LauncherError never equals a
  // LifecycleError, even when their underlying numbers match.
  std::variant<LauncherError, platform_runtime::LifecycleError> cause_;
};

// Holds either a T or a LauncherFailure; LauncherResult<void> suits operations that have nothing
// to return but success.
template <typename T>
using LauncherResult = foundation::Result<T, LauncherFailure>;

}  // namespace torvelane::launcher
