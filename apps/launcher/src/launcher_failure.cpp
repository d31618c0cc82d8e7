/*
 * Turns launcher errors into the one-line texts shown to the user. The switch covers the
 * launcher's own error codes, and LauncherFailure::message extends this to a failure whose cause
 * may be one of several error types, by visiting the stored cause and calling the message function
 * that belongs to its type. The results are views, and launcher_main.cpp copies them into strings
 * before adding its own prefix and newline.
 */
#include "launcher_commands/launcher_failure.hpp"

namespace torvelane::launcher {

// The returned views point at string literals, so they stay valid for the whole run and need no
// owner. The texts start in lower case and have no newline, because callers put them after a
// prefix such as "Torvelane lifecycle: " and end the line themselves. The switch has no default
// label, which lets a compiler with switch warnings point out an enumerator that was added without
// a text.
std::string_view message(LauncherError error) {
  switch (error) {
    // Given by active_release_directory when the store was read without error but names no active
    // release. A store that fails to read keeps its own error instead.
    case LauncherError::NoActiveRelease:
      return "no verified Torvelane release is active";
    // launch_desktop reports this when the detached spawn fails; the call does not wait to see how
    // the started program fares.
    case LauncherError::DesktopStartFailed:
      return "active Torvelane process could not be started";
    // A versioned launcher that does not exist is reported with this text too, since lstat fails
    // on it. The stable launcher differs: when it is absent, the comparison answers NotIdentical.
    case LauncherError::VersionedLauncherMetadataUnavailable:
      return "versioned launcher metadata is unavailable";
    // A symbolic link gets this text even if it points to a regular file, because the check looks
    // at the link and does not follow it.
    case LauncherError::VersionedLauncherNotRegular:
      return "versioned launcher is not a regular file";
    case LauncherError::StableLauncherMetadataUnavailable:
      return "stable launcher metadata is unavailable";
    // Shared by several low-level failures, among them a failed read while comparing launchers, a
    // program path that cannot be determined, and a launcher that cannot be moved aside for
    // removal. The text therefore does not tell which step failed.
    case LauncherError::NativeOperationFailed:
      return "native Torvelane lifecycle operation failed";
    case LauncherError::PartialResetFailed:
      return "release partial artifact could not be reset";
    case LauncherError::ChannelUrlInvalid:
      return "release channel URL is invalid";
    case LauncherError::ChannelRequestFailed:
      return "release channel request failed";
    case LauncherError::ChannelResponseUnreadable:
      return "release channel response is unreadable";
    case LauncherError::ChannelResponseTooLarge:
      return "release channel response exceeds the size bound";
    case LauncherError::ChannelResponseMalformed:
      return "release channel response is malformed";
    case LauncherError::BaseUrlInvalid:
      return "embedded release base URL is invalid";
    case LauncherError::ChannelMetadataMismatch:
      return "release channel metadata does not match its signed release";
    case LauncherError::ChannelManifestUrlInvalid:
      return "release channel manifest URL is invalid";
    case LauncherError::ChannelInstallerHashInvalid:
      return "release channel installer hash is invalid";
    case LauncherError::ChannelInstallerMetadataInvalid:
      return "release channel installer metadata is invalid";
    case LauncherError::ArtifactUrlOutsideRelease:
      return "signed release artifact URL is outside its immutable release path";
    case LauncherError::ChannelNotStable:
      return "release channel manifest does not match the stable channel";
    case LauncherError::PartialRollout:
      return "stable release manifest uses an unsupported partial rollout";
    case LauncherError::ResumeContentRangeMissing:
      return "release resume response omitted Content-Range";
    case LauncherError::ResumeContentRangeMismatch:
      return "release resume Content-Range does not match the artifact";
    case LauncherError::DownloadDirectoryCreateFailed:
      return "release download directory could not be created";
    case LauncherError::DownloadDirectoryInvalid:
      return "release download directory is invalid";
    case LauncherError::ArtifactUrlInvalid:
      return "signed release artifact URL is invalid";
    case LauncherError::ArtifactPathInvalid:
      return "release artifact path is invalid";
    case LauncherError::CachedArtifactRemoveFailed:
      return "invalid cached release artifact could not be removed";
    case LauncherError::ArtifactFilenameInvalid:
      return "release artifact filename is invalid";
    case LauncherError::PartialMetadataUnavailable:
      return "release partial metadata is unavailable";
    case LauncherError::PartialInvalid:
      return "release partial artifact is invalid";
    case LauncherError::ArtifactRequestFailed:
      return "release artifact request failed";
    case LauncherError::ResumeResponseInvalid:
      return "release artifact resume response is invalid";
    case LauncherError::ArtifactStatusInvalid:
      return "release artifact server returned an invalid status";
    case LauncherError::ArtifactOffsetExceedsSize:
      return "release artifact offset exceeds its signed size";
    case LauncherError::PartialOpenFailed:
      return "release partial artifact could not be opened";
    case LauncherError::DownloadInterrupted:
      return "release artifact download was interrupted";
    case LauncherError::PartialCommitFailed:
      return "release partial artifact could not be committed";
    case LauncherError::ArtifactResponseTooLong:
      return "release artifact response exceeded its signed size";
    case LauncherError::DownloadIncomplete:
      return "release artifact download is incomplete";
    case LauncherError::ArtifactHashFailed:
      return "release artifact hash verification failed";
    case LauncherError::ArtifactCommitFailed:
      return "verified release artifact could not be committed";
    case LauncherError::LifecycleInputInvalid:
      return "signed lifecycle input is invalid";
    case LauncherError::ReadinessProbeTimedOut:
      return "candidate desktop readiness probe timed out";
    case LauncherError::ReadinessProbeFailed:
      return "candidate desktop readiness probe failed";
    case LauncherError::ReadinessReportInvalid:
      return "candidate desktop readiness report is invalid";
    case LauncherError::DesktopStillRunning:
      return "active Torvelane desktop must close before update";
    case LauncherError::SetupMetadataUnavailable:
      return "setup executable metadata is unavailable";
    case LauncherError::SetupNotRegular:
      return "setup executable is not a regular file";
    case LauncherError::StableDestinationInvalid:
      return "stable launcher destination is invalid";
    case LauncherError::StagingCopyFailed:
      return "stable launcher staging copy failed";
    case LauncherError::StagingCommitFailed:
      return "stable launcher staging copy could not be committed";
    case LauncherError::StableCommitFailed:
      return "stable launcher could not be committed";
    case LauncherError::OwnPathUnverified:
      return "versioned launcher path could not be verified";
    case LauncherError::VersionedLauncherUnavailable:
      return "signed versioned launcher is unavailable";
    case LauncherError::PromotionSourceNotActive:
      return "launcher promotion source is not the active signed release";
    case LauncherError::StableLauncherStillRunning:
      return "stable launcher did not exit before promotion";
    case LauncherError::VersionedLauncherInvalid:
      return "signed versioned launcher is invalid";
    case LauncherError::PromotionScheduleFailed:
      return "versioned launcher promotion could not be scheduled";
    case LauncherError::DownloadCacheRemoveFailed:
      return "release installed but its download cache could not be removed";
    case LauncherError::NoNewerUpdate:
      return "no newer Torvelane update is available";
    case LauncherError::ActiveDesktopUnavailable:
      return "active Torvelane desktop is unavailable";
    case LauncherError::ActiveDesktopInvalid:
      return "active Torvelane desktop is invalid";
    case LauncherError::AcknowledgementWriteFailed:
      return "update restart acknowledgement could not be written";
    case LauncherError::DesktopDidNotCloseForRestart:
      return "active Torvelane desktop did not close for restart";
    case LauncherError::EmbeddedKeyInvalid:
      return "embedded release verification key is invalid";
    // dispatch gives this when the program's own path has no parent directory distinct from
    // itself, so no root can be derived from it.
    case LauncherError::InstallRootUnavailable:
      return "stable launcher installation root is unavailable";
    // Comes from a start without a command, where bootstrap creates the root. The named commands
    // take the directory that holds the program as their root.
    case LauncherError::InstallRootCreateFailed:
      return "per-user Torvelane installation root could not be created";
    // The manifest is taken before the bundle, so "--install" with no operands gives this text and
    // "--install m" gives the next one.
    case LauncherError::ManifestOperandMissing:
      return "signed manifest path is required";
    case LauncherError::BundleOperandMissing:
      return "release bundle path is required";
    // Reported for arguments left over after a known command has taken its own. An unknown command
    // gets the usage text even if more arguments follow it.
    case LauncherError::UnexpectedArgument:
      return "unexpected lifecycle argument";
    // The adjacent literals are joined into one string, and the second break falls inside
    // "--promote-stable-launcher". The list has to be kept in step by hand with the options that
    // dispatch accepts.
    case LauncherError::Usage:
      return "usage: torvelane_launcher <--launch-desktop|--install <manifest> "
             "<bundle>|--update|--update-and-restart|--check-update|--recover|--remove-all-local-data|--"
             "promote-stable-launcher>";
  }
  // Reached when the value matches none of the cases, which a cast integer could cause. Without
  // this return, control would run off the end of a function that must return a value, which is
  // undefined behaviour.
  return "native Torvelane lifecycle operation failed";
}

namespace {

// Free, so that each cause finds its own message by argument lookup.
template <typename Error>
std::string_view text_of(Error error) {
  // The call is unqualified and depends on the template argument, so the enum's own namespace is
  // searched when the template is instantiated. An error type from another namespace works as soon
  // as that namespace has a matching message function.
  return message(error);
}

}  // namespace

// The lambda goes through text_of because an unqualified message(error) written here would find
// this member function first, and argument lookup would then not take place. The generic lambda is
// instantiated for each type that cause_ can hold, so an added type without a message function
// fails to compile.
std::string_view LauncherFailure::message() const {
  return std::visit([](auto error) { return text_of(error); }, cause_);
}

}  // namespace torvelane::launcher
